#pragma once

#include <QUrl>

// What the browser hand-off needs of the desktop: opening an address with its default handler,
// and the system beep. The application hands in the desktop it runs on; tests their own.
// Main thread only.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Hands the address to the desktop; whether it took it.
    virtual bool openUrl(const QUrl& url) = 0;
    virtual void beep() = 0;
};
