#pragma once

#include <QString>
#include <QStringList>

// Which windowing platform Vistrel asks Qt for. The popover is placed at a point of the screen,
// which ordinary Wayland windows cannot do: in a Wayland session with XWayland, Vistrel runs on
// the X11 platform, unless the user chose a platform (QT_QPA_PLATFORM or -platform). Decided
// before the application object exists.
class PlatformChoice {
public:
    // What the decision reads of the process's environment.
    struct Environment {
        QString sessionType;    // XDG_SESSION_TYPE
        QString waylandDisplay; // WAYLAND_DISPLAY
        QString display;        // DISPLAY: set where XWayland (or an X server) runs
        QString qpaPlatform;    // QT_QPA_PLATFORM: the user's own choice
    };

    static Environment fromProcess();
    // The platform plugin to ask Qt for, or empty to leave the choice to Qt. `arguments` are the
    // command line's, program name first.
    static QString choose(const Environment& environment, const QStringList& arguments);
};
