// `make screenshots`: takes the README's pictures of the real vistrel, under a display of its own
// with a tray host, against local cameras of several kinds (DemoCameras), and writes them as
// PNG files into the folder given. Text is drawn with one font, Inter (Debian package fonts-inter),
// whatever fonts the machine has.
//
// A new picture is one more row of kShots: its file name, the cameras and view it starts with,
// the window to take, and when the window is ready.

#include "DemoCameras.h"
#include "LaunchedVistrel.h"
#include "TraySession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

enum class Window { Popover, Settings, Pinned };

struct Shot {
    QString name;                                                   // NAME.png
    std::function<QList<CameraSource>(const DemoCameras&)> cameras; // the first one selected
    QString viewMode;                                               // "single" or "grid"
    QStringList arguments;
    Window window;
    // Beyond a settled picture; none: the picture settling is enough.
    std::function<bool(const DemoCameras&)> ready;
    // With a window manager (openbox): a pinned window is taken with its frame and title.
    bool windowManager = false;
};

const QList<Shot>& shots()
{
    static const QList<Shot> kShots{
        {QStringLiteral("popover"),
         [](const DemoCameras& c) { return c.all(); },
         QStringLiteral("single"),
         {QStringLiteral("--open")},
         Window::Popover,
         {}},
        {QStringLiteral("grid"),
         [](const DemoCameras& c) { return c.all(); },
         QStringLiteral("grid"),
         {QStringLiteral("--open")},
         Window::Popover,
         {}},
        {QStringLiteral("settings"),
         [](const DemoCameras& c) { return c.all(); },
         QStringLiteral("single"),
         {QStringLiteral("--settings")},
         Window::Settings,
         {}},
        // The third attempt has failed: its countdown runs from 8 s.
        {QStringLiteral("failure"),
         [](const DemoCameras& c) {
             return QList{c.backYard, c.frontDoor, c.garden, c.driveway, c.garage};
         },
         QStringLiteral("single"),
         {QStringLiteral("--open")},
         Window::Popover,
         [](const DemoCameras& c) { return c.failedAttempts() >= 3; }},
        // The front door pinned on top, in its own window with the window manager's title bar.
        {QStringLiteral("pinned"),
         [](const DemoCameras& c) { return c.all(); },
         QStringLiteral("single"),
         {QStringLiteral("--pin"), QStringLiteral("Front door")},
         Window::Pinned,
         {},
         true},
    };
    return kShots;
}

void say(const QString& line) { std::fprintf(stderr, "screenshots: %s\n", qPrintable(line)); }

// A fontconfig setup that knows one font only, for vistrel and for the cameras' captions.
bool pinFont(const QTemporaryDir& dir, QString* error)
{
    const QDir fonts(QStringLiteral("/usr/share/fonts/opentype/inter"));
    const QStringList files = fonts.entryList({QStringLiteral("Inter-*.otf")}, QDir::Files);
    if (files.isEmpty()) {
        *error = QStringLiteral("Inter is not installed (Debian package fonts-inter)");
        return false;
    }
    QDir(dir.path()).mkpath(QStringLiteral("fonts"));
    for (const QString& file : files)
        QFile::link(fonts.filePath(file), dir.filePath(QStringLiteral("fonts/") + file));
    QString aliases;
    for (const char* family : {"sans-serif", "serif", "monospace", "Sans Serif", "Sans"})
        aliases +=
            QStringLiteral(
                "  <alias "
                "binding=\"same\"><family>%1</family><prefer><family>Inter</family></prefer></alias>\n")
                .arg(QString::fromLatin1(family));
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + config.fileName();
        return false;
    }
    config.write(
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<fontconfig>\n  <dir>%1</dir>\n  <cachedir>%2</cachedir>\n%3"
                       "  <match target=\"font\"><edit name=\"antialias\"><bool>true</bool></edit>"
                       "<edit name=\"hintstyle\"><const>hintslight</const></edit>"
                       "<edit name=\"rgba\"><const>none</const></edit></match>\n</fontconfig>\n")
            .arg(dir.filePath(QStringLiteral("fonts")), dir.filePath(QStringLiteral("cache")), aliases)
            .toUtf8());
    return true;
}

// The pinned window's id: it is titled with its camera's name.
QString pinnedWindow(const TraySession& session) { return session.windowNamed(QStringLiteral("Front door")); }

QRect windowOf(const TraySession& session, Window window)
{
    switch (window) {
    case Window::Popover: return session.popoverWindow();
    case Window::Settings: return session.settingsWindow();
    case Window::Pinned:
        return session.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Front door$")}).value(0);
    }
    return {};
}

// What the window shows now: a pinned window with the frame the window manager draws round it.
QImage pictureOf(const TraySession& session, Window window, const QRect& geometry)
{
    if (window != Window::Pinned)
        return session.screenshot().copy(geometry);
    const QString id = pinnedWindow(session);
    return id.isEmpty() ? QImage()
                        : QImage::fromData(session.run(QStringLiteral("import"),
                                                       {QStringLiteral("-frame"), QStringLiteral("-window"),
                                                        id, QStringLiteral("png:-")}),
                                           "PNG");
}

// The window once it shows, its extra condition holds and two pictures of it half a second apart
// are the same (nothing is connecting or loading any more); null after a minute.
QImage settledPicture(const TraySession& session, const Shot& shot, const DemoCameras& cameras)
{
    QRect window;
    if (!QTest::qWaitFor([&] { return (window = windowOf(session, shot.window)).isValid(); }, 20000))
        return {};
    if (shot.ready && !QTest::qWaitFor([&] { return shot.ready(cameras); }, 30000))
        return {};
    QImage last;
    for (int round = 0; round < 120; ++round) {
        QTest::qWait(500);
        window = windowOf(session, shot.window);
        const QImage picture = pictureOf(session, shot.window, window);
        if (round >= 2 && !picture.isNull() && picture == last)
            return picture;
        last = picture;
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir fontDir;
    const QTemporaryDir runtimeDir;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    QString error;
    if (!pinFont(fontDir, &error)) {
        say(error);
        return 1;
    }
    qputenv("FONTCONFIG_FILE", fontDir.filePath(QStringLiteral("fonts.conf")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VISTREL_BINARY", VISTREL_BINARY_PATH);
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        say(QStringLiteral("usage: vistrel-screenshots FOLDER [NAME ...]"));
        return 2;
    }
    const QDir out(arguments[1]);
    const QStringList wanted = arguments.mid(2);
    if (!QDir().mkpath(out.path())) {
        say(QStringLiteral("cannot make ") + out.path());
        return 1;
    }

    DemoCameras cameras;
    if (!cameras.start()) {
        say(cameras.error());
        return 1;
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), fontDir.filePath(QStringLiteral("fonts.conf")));

    int failed = 0;
    for (const Shot& shot : shots()) {
        if (!wanted.isEmpty() && !wanted.contains(shot.name))
            continue;
        // A display, a bus and a tray of its own for each picture: nothing of the last one shows.
        TraySession session;
        if (!session.start() ||
            !session.startHelper(QStringLiteral("trayer"),
                                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                  QStringLiteral("right"), QStringLiteral("--widthtype"),
                                  QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                                  QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                                  QStringLiteral("--height"), QStringLiteral("32")})) {
            say(QStringLiteral("no display with a tray: ") + session.error());
            return 1;
        }
        if (shot.windowManager && !session.startHelper(QStringLiteral("openbox"), {})) {
            say(QStringLiteral("no window manager: ") + session.error());
            return 1;
        }
        LaunchedVistrel vistrel(session, {.cameras = shot.cameras(cameras),
                                          .viewMode = shot.viewMode,
                                          .arguments = shot.arguments,
                                          .environment = environment});
        const QImage picture = settledPicture(session, shot, cameras);
        const QString file = out.filePath(shot.name + QStringLiteral(".png"));
        if (picture.isNull() || !picture.save(file, "PNG", 9)) {
            say(QStringLiteral("no picture for ") + file);
            ++failed;
            continue;
        }
        say(QStringLiteral("%1 (%2x%3)").arg(file).arg(picture.width()).arg(picture.height()));
    }
    return failed == 0 ? 0 : 1;
}
