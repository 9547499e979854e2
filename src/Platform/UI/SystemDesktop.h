#pragma once

#include "Browser/Desktop.h"

// The desktop Vistrel runs on: its default handler for addresses, and its beep. main makes the
// one the application hands to its views.
class SystemDesktop : public Desktop {
public:
    bool openUrl(const QUrl& url) override;
    void beep() override;
};
