#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

// A display and a session bus of a test's own: an Xvfb server (1280 × 800) and a private
// dbus-daemon that starts no service on demand, so that a tray host of one case is never seen by
// another. Or, attached, the display and bus the test itself runs under. Programs run under them
// through environment(); run() drives the display with xdotool and imagemagick, and the finders
// below look for vistrel's windows on it. Servers the session started end with it.
class TraySession {
public:
    TraySession();
    ~TraySession();
    TraySession(const TraySession&) = delete;
    TraySession& operator=(const TraySession&) = delete;

    // Starts both servers (bounded waits); false with a reason in error() when one did not start.
    bool start();
    // Uses the display and session bus of the test's own environment (the X server with a tray
    // host and the keyring's bus that tests/run-with-services.sh provides); false when there is
    // no display.
    bool attach();
    QString error() const { return m_error; }
    QString display() const { return m_display; }
    QString busAddress() const { return m_busAddress; }

    // The session's DISPLAY and DBUS_SESSION_BUS_ADDRESS over the given environment.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Starts a program of the session (a tray host) that ends with the session, unless ended
    // before with endHelper(); null when it did not start.
    QProcess* startHelper(const QString& program, const QStringList& arguments);
    // Ends a program the session started (a panel that goes away), bounded.
    static void endHelper(QProcess* helper);
    // The XEmbed tray of a panel at the top of the screen (trayer), at the right or the left.
    QProcess* startXEmbedTray(const QString& align = QStringLiteral("right"));
    // The accessibility bus of a desktop with a screen reader (at-spi-bus-launcher, which starts
    // its own bus and AT-SPI's registry); false when it did not come up (bounded).
    bool startAccessibilityBus();

    // Runs a tool on the display to its end (bounded) and returns its standard output.
    QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 5000) const;
    // Geometries of the visible windows that xdotool's search finds with these options.
    QList<QRect> visibleWindows(const QStringList& search) const;
    QImage screenshot() const;
    void click(const QPoint& at, int button = 1) const;
    void movePointer(const QPoint& at) const;

    // Vistrel's windows on the display, each invalid while it is not shown: the popover (or the
    // ordinary window of `--open` without a tray), the settings window, and the icon in an XEmbed
    // tray's panel at the top.
    QRect popoverWindow() const;
    QRect settingsWindow() const;
    QRect xembedIcon() const;
    // The id of the visible window with this exact title (a pinned camera's is its name), empty
    // while there is none.
    QString windowNamed(const QString& title) const;

    // The window geometry in what `xdotool getwindowgeometry` prints; invalid when it has none.
    static QRect parseWindowGeometry(const QString& xdotoolOutput);

private:
    QRect windowGeometry(const QString& id) const;

    QProcess m_xvfb;
    QTemporaryFile m_busConfig;
    QProcess m_bus;
    QList<QProcess*> m_helpers;
    QString m_display;
    QString m_busAddress;
    QString m_xauthority; // the display's, when attached to one that needs it
    QString m_error;
};
