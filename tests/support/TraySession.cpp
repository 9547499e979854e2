/*
 * Runs programs against an X display and a session bus, and watches and drives that display
 * through command-line tools. Either start() launches Xvfb and dbus-daemon and reads the display
 * number and bus address from their output, or attach() takes both from the environment; one of
 * them must succeed before the rest is used. environment() then passes these values to the helpers
 * and to each tool started by run(). The window finders, clicks and screenshots all go through
 * run(), so a tool that fails shows up as empty output, not as an error.
 */
#include "TraySession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Reads one line a server prints once it is ready, waiting at most `deadline`.
QString readyLine(QProcess& process, QDeadlineTimer deadline)
{
    QByteArray text;
    // Output can arrive in pieces, so it is gathered until a newline is in. A server that exits
    // early ends the loop at once instead of using up the deadline.
    while (!text.contains('\n') && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        // The floor of 1 ms keeps the argument from being negative, which QProcess takes as no
        // time limit.
        if (process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            text += process.readAllStandardOutput();
    }
    return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
}

// Asks the process to quit and kills it if it is still running after 3 s, so one call waits about
// 6 s at most. A process that never started or has already ended returns at once, which lets the
// destructor run over an attached session and over helpers ended earlier.
void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

TraySession::TraySession() = default;

TraySession::~TraySession()
{
    // Helpers go first because they are clients of the bus and the display; the two servers are
    // ended after them.
    for (QProcess* helper : std::as_const(m_helpers)) {
        end(*helper);
        delete helper;
    }
    end(m_bus);
    end(m_xvfb);
}

bool TraySession::start()
{
    // Xvfb picks a free display itself and writes its number once it accepts clients. Without
    // -noreset it resets whenever its last client leaves: the tests' xdotool calls, made while a
    // slow (sanitizer) Vistrel starts, would each leave it empty, and Vistrel's connection could
    // come in the middle of a reset and be refused.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // "-displayfd 1" makes Xvfb write the number to its standard output, where readyLine() finds
    // it: "99" becomes the display ":99".
    const QString number = readyLine(m_xvfb, QDeadlineTimer(15000));
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_display = u':' + number;

    // A bus that starts no service on demand: a keyring started for the first secret asked for
    // would put up its unlock prompt on the display, in front of what the test looks at.
    if (!m_busConfig.open()) {
        m_error = QStringLiteral("no file for the bus configuration");
        return false;
    }
    m_busConfig.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // The daemon opens the file by its name, so the text must be out of Qt's write buffer before
    // it starts.
    m_busConfig.flush();
    // --nofork keeps the daemon the direct child of m_bus, so that end() reaches it;
    // --print-address=1 sends its address to the standard output read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + m_busConfig.fileName(), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    m_busAddress = readyLine(m_bus, QDeadlineTimer(10000));
    if (m_busAddress.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    return true;
}

bool TraySession::attach()
{
    // Nothing is started here, so the destructor leaves the attached display and bus running.
    m_display = qEnvironmentVariable("DISPLAY");
    m_busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    m_xauthority = qEnvironmentVariable("XAUTHORITY");
    if (m_display.isEmpty()) {
        m_error = QStringLiteral("no display to attach to");
        return false;
    }
    return true;
}

QProcessEnvironment TraySession::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    if (!m_xauthority.isEmpty())
        base.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    // Without this, a toolkit that prefers Wayland could open its windows on the desktop's own
    // compositor instead of this display.
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

QProcess* TraySession::startHelper(const QString& program, const QStringList& arguments)
{
    auto* process = new QProcess;
    // Listed before it is started, so the destructor also frees a helper that failed to start. The
    // session keeps ownership: callers must not delete the returned pointer, nor use it after the
    // session is gone.
    m_helpers.append(process);
    process->setProcessEnvironment(environment());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    return process->waitForStarted(5000) ? process : nullptr;
}

void TraySession::endHelper(QProcess* helper)
{
    if (helper)
        end(*helper);
}

QProcess* TraySession::startXEmbedTray(const QString& align)
{
    return startHelper(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), align,
                        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                        QStringLiteral("200"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                        QStringLiteral("--height"), QStringLiteral("32")});
}

// Blocks until the tool ends. A tool that cannot start or runs past the timeout gives an empty
// result, and whatever it had printed is dropped; the exit code is not looked at.
QByteArray TraySession::run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput();
}

bool TraySession::startAccessibilityBus()
{
    if (!startHelper(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                     {QStringLiteral("--launch-immediately")}))
        return false;
    const QString name = QStringLiteral("accessibility-wait");
    const QString service = QStringLiteral("org.a11y.Bus");
    bool up = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, name);
        // The watcher and the spy exist before the name is looked up, so a registration that falls
        // between the lookup and the wait is not missed.
        QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        // isConnected() comes first so that interface() is used only on an open connection. The
        // last test counts a registration the spy recorded although wait() returned false.
        up = bus.isConnected() && (bus.interface()->isServiceRegistered(service) || registered.wait(10000) ||
                                   !registered.isEmpty());
    }
    QDBusConnection::disconnectFromBus(name);
    return up;
}

QRect TraySession::windowGeometry(const QString& id) const
{
    return parseWindowGeometry(
        QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})));
}

// Takes the numbers from the two labelled lines: "Position: 540,30" and "Geometry: 200x32" give
// QRect(540, 30, 200, 32). A position may be negative, for a window partly off the screen; if
// either line is absent the result is an invalid QRect.
QRect TraySession::parseWindowGeometry(const QString& text)
{
    static const QRegularExpression position(QStringLiteral(R"(Position:\s*(-?\d+),(-?\d+))"));
    static const QRegularExpression geometry(QStringLiteral(R"(Geometry:\s*(\d+)x(\d+))"));
    const auto p = position.match(text);
    const auto g = geometry.match(text);
    if (!p.hasMatch() || !g.hasMatch())
        return {};
    return {p.captured(1).toInt(), p.captured(2).toInt(), g.captured(1).toInt(), g.captured(2).toInt()};
}

QList<QRect> TraySession::visibleWindows(const QStringList& search) const
{
    QList<QRect> found;
    const QByteArray ids =
        run(QStringLiteral("xdotool"),
            QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search);
    // xdotool prints one id per line and the last newline leaves an empty piece, which is skipped.
    // A window that closes between the search and its geometry query yields an invalid rectangle
    // and is left out.
    for (const QByteArray& id : ids.split('\n'))
        if (!id.trimmed().isEmpty())
            if (QRect r = windowGeometry(QString::fromUtf8(id.trimmed())); r.isValid())
                found.append(r);
    return found;
}

QString TraySession::windowNamed(const QString& title) const
{
    // The anchors make the whole title count: a search for "Porch" does not find "Porch 2". If
    // several windows match, the first id printed is used.
    const QByteArray ids =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), u'^' + title + u'$'});
    const QList<QByteArray> lines = ids.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.first().trimmed());
}

QRect TraySession::popoverWindow() const
{
    const QList<QRect> windows = visibleWindows({QStringLiteral("--name"), QStringLiteral("^Vistrel$")});
    return windows.isEmpty() ? QRect() : windows.first();
}

// The one large window of ours.
QRect TraySession::settingsWindow() const
{
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() >= 700 && r.height() >= 500)
            return r;
    return {};
}

// A small window of ours in a panel at the top.
QRect TraySession::xembedIcon() const
{
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() <= 64 && r.height() <= 64 && r.top() < 40 && r.width() > 4)
            return r;
    return {};
}

QImage TraySession::screenshot() const
{
    // "png:-" makes import write the picture to its standard output, so no file is needed; with
    // empty output the image is null.
    return QImage::fromData(run(QStringLiteral("import"),
                                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
                            "PNG");
}

void TraySession::click(const QPoint& at, int button) const
{
    // No --sync: it waits for a movement that never comes when the pointer is already there.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QString::number(button)});
}

void TraySession::movePointer(const QPoint& at) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}
