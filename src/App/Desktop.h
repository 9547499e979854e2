#pragma once

#include <QUrl>

// The desktop's services that the browser hand-off uses: opening an address with its default
// handler, and the system beep. Tests put their own in its place. Main thread only.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Hands the address to the desktop; whether it took it.
    virtual bool openUrl(const QUrl& url);
    virtual void beep();

    // The desktop Vistrel runs on.
    static Desktop& system();
};
