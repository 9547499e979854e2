// The real vistrel under a real X server with a tray host: a click on the tray icon shows the
// camera below the icon, a second click closes it and the camera's connection with it. An HLS
// camera shows its video there too.

#include "ColourMjpegServer.h"
#include "HomeAssistantServer.h"
#include "MediaServer.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "TestCameras.h"
#include "TraySession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QColor kCameraColour(210, 40, 150);

// Runs a helper program to its end (bounded), returning its standard output.
QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 5000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput();
}

QRect windowGeometry(const QString& id)
{
    return TraySession::parseWindowGeometry(
        QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})));
}

QList<QRect> visibleWindows(const QStringList& search)
{
    QList<QRect> found;
    const QByteArray ids =
        run(QStringLiteral("xdotool"),
            QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search);
    for (const QByteArray& id : ids.split('\n'))
        if (!id.trimmed().isEmpty())
            if (QRect r = windowGeometry(QString::fromUtf8(id.trimmed())); r.isValid())
                found.append(r);
    return found;
}

// The tray icon: a small visible vistrel window in the tray host's panel at the top.
QRect trayIcon()
{
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() <= 64 && r.height() <= 64 && r.top() < 40 && r.width() > 4)
            return r;
    return {};
}

int trayIconCount()
{
    int count = 0;
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() <= 64 && r.height() <= 64 && r.top() < 40 && r.width() > 4)
            ++count;
    return count;
}

QRect popoverWindow()
{
    const QList<QRect> windows = visibleWindows({QStringLiteral("--name"), QStringLiteral("^Vistrel$")});
    return windows.isEmpty() ? QRect() : windows.first();
}

// A small visible window of ours below the icon that is not the popover: the tray menu.
QRect menuWindow(const QRect& icon)
{
    const QRect panel = popoverWindow();
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.top() > icon.bottom() && r != panel && r.width() > 40 && r.width() < 400 && r.height() < 400)
            return r;
    return {};
}

// The settings window: the one large window of ours.
QRect settingsWindow()
{
    for (const QRect& r : visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() >= 700 && r.height() >= 500)
            return r;
    return {};
}

QImage screenshot()
{
    return QImage::fromData(run(QStringLiteral("import"),
                                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
                            "PNG");
}

bool near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

void click(const QPoint& at, int button = 1)
{
    // No --sync: it waits for a movement that never comes when the pointer is already there.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QString::number(button)});
}

// What vistrel runs with: the display and session bus of the test, its own home and runtime folder,
// and the sanitizers' options of a sanitizer build (leaks in system libraries are not ours to report).
QProcessEnvironment environment(const QTemporaryDir& home, const QTemporaryDir& runtime)
{
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env;
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "PATH", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (outer.contains(QString::fromLatin1(name)))
            env.insert(QString::fromLatin1(name), outer.value(QString::fromLatin1(name)));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// A vistrel of its own on the test's display: its own home with the given cameras (the first
// one selected), killed at the end if it is still running.
struct Launched {
    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcess process;

    Launched(const QList<CameraSource>& cameras, const QStringList& arguments)
    {
        {
            Settings settings(home.filePath(QStringLiteral("config/vistrel/vistrel.conf")));
            settings.setValue(SettingsKey::sources, *SourceStore::encode(cameras));
            if (!cameras.isEmpty())
                settings.setValue(SettingsKey::selectedSource, canonicalText(cameras.first().id));
        }
        process.setProcessEnvironment(environment(home, runtime));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(qEnvironmentVariable("VISTREL_BINARY"), arguments);
    }
    ~Launched()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

CameraSource streamingCamera(const QString& name, const QString& url)
{
    CameraSource source;
    source.id = QUuid::createUuid();
    source.name = name;
    source.kind = SourceKind::Mjpeg;
    source.url = url;
    source.inGrid = true;
    return source;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray host (run through tests/run-with-services.sh)");
        for (const char* tool : {"xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs xdotool and imagemagick");
    }

    void clickShowsTheCameraAndSecondClickStopsIt()
    {
        ColourMjpegServer camera(kCameraColour);
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());

        const CameraSource source =
            cameraRecord(SourceKind::Mjpeg, camera.url(), QStringLiteral("Porch"), true);
        {
            Settings settings(home.filePath(QStringLiteral("config/vistrel/vistrel.conf")));
            settings.setValue(SettingsKey::sources, *SourceStore::encode({source}));
            settings.setValue(SettingsKey::selectedSource, canonicalText(source.id));
            settings.setValue(SettingsKey::viewMode, QStringLiteral("single"));
        }

        const QProcessEnvironment env = environment(home, runtime);
        QProcess vistrel;
        vistrel.setProcessEnvironment(env);
        vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vistrel.start(qEnvironmentVariable("VISTREL_BINARY"), {});
        QVERIFY2(vistrel.waitForStarted(5000), qPrintable(vistrel.errorString()));
        auto stop = qScopeGuard([&] {
            if (vistrel.state() != QProcess::NotRunning) {
                vistrel.kill();
                vistrel.waitForFinished(5000);
            }
        });

        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), 15000);
        // Closed popover: no connection to the camera.
        QCOMPARE(camera.connections(), 0);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = popoverWindow()).isValid(), 10000);
        QVERIFY2(panel.top() >= icon.bottom(), "the popover opens below the icon");
        QCOMPARE(panel.width(), 400);

        // The camera's colour fills the picture area under the icon.
        const QPoint probe(panel.center().x(), panel.top() + 100);
        QColor seen;
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = screenshot().pixelColor(probe), kCameraColour), 10000);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(camera.closedConnections() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!popoverWindow().isValid(), 5000);
        QCOMPARE(camera.openConnections(), 0);
        QCOMPARE(camera.connections(), 1);

        // A right click, and a Control-click, show the menu under the icon instead of the popover.
        for (const QStringList& gesture :
             {QStringList{QStringLiteral("click"), QStringLiteral("3")},
              QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                          QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")}}) {
            run(QStringLiteral("xdotool"),
                QStringList{QStringLiteral("mousemove"), QString::number(icon.center().x()),
                            QString::number(icon.center().y())} +
                    gesture);
            QTRY_VERIFY_WITH_TIMEOUT(menuWindow(icon).isValid(), 5000);
            QVERIFY(!popoverWindow().isValid());
            QCOMPARE(camera.openConnections(), 0);
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
            QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(icon).isValid(), 5000);
        }

        // A second launch adds no icon: it hands "--open" over and leaves.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(qEnvironmentVariable("VISTREL_BINARY"), {QStringLiteral("--open")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        QCOMPARE(trayIconCount(), 1);

        vistrel.terminate();
        QVERIFY(vistrel.waitForFinished(10000));
        QCOMPARE(vistrel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vistrel.exitCode(), 0);
        // Quitting closed the camera too.
        QTRY_COMPARE(camera.openConnections(), 0);
    }

    // The open popover takes the press that reaches the icon: a right click there still shows
    // the menu at once, a left click only closes the popover.
    void rightClickOverThePopoverShowsTheMenu()
    {
        ColourMjpegServer camera(kCameraColour);
        Launched vistrel({streamingCamera(QStringLiteral("Porch"), camera.url())}, {});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), 15000);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        click(icon.center(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow(icon).isValid(), 5000);
        QVERIFY(!popoverWindow().isValid());
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(icon).isValid(), 5000);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 10000);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!popoverWindow().isValid(), 5000);
        // Whatever a late answer of the tray would do, the popover stays closed and no menu comes.
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        QVERIFY(!menuWindow(icon).isValid());
        QVERIFY(!popoverWindow().isValid());
    }

    // "Quit Vistrel" ends the process at once, whatever is open, and the cameras with it.
    void quitEndsVistrelWhateverIsOpen_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("popover");
        QTest::newRow("settings window") << true << false;
        QTest::newRow("popover") << false << true;
        QTest::newRow("both") << true << true;
    }

    void quitEndsVistrelWhateverIsOpen()
    {
        QFETCH(bool, settings);
        QFETCH(bool, popover);
        ColourMjpegServer camera(kCameraColour);
        Launched vistrel({streamingCamera(QStringLiteral("Porch"), camera.url())},
                         settings ? QStringList{QStringLiteral("--settings")} : QStringList{});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), 15000);
        if (settings) {
            QTRY_VERIFY_WITH_TIMEOUT(settingsWindow().isValid(), 10000);
            // The editor's preview runs the camera.
            QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        }
        if (popover) {
            click(icon.center());
            QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == (settings ? 2 : 1), 10000);
        }

        click(icon.center(), 3);
        QRect menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = menuWindow(icon)).isValid(), 5000);
        // "Quit Vistrel" is the last item.
        click(QPoint(menu.center().x(), menu.bottom() - 10));
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs after Quit");
        QCOMPARE(vistrel.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vistrel.process.exitCode(), 0);
        QTRY_COMPARE(camera.openConnections(), 0);
    }

    // The keys the menu shows work on a real display, where the menu and the popover hold the
    // keyboard while they are open.
    void keyboardShortcuts()
    {
        const auto key = [](const QString& keys) {
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        };
        Launched vistrel({}, {});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), 15000);

        click(icon.center(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow(icon).isValid(), 5000);
        key(QStringLiteral("ctrl+comma"));
        QTRY_VERIFY_WITH_TIMEOUT(settingsWindow().isValid(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(icon).isValid(), 5000);
        key(QStringLiteral("ctrl+w"));
        QTRY_VERIFY_WITH_TIMEOUT(!settingsWindow().isValid(), 5000);

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 5000);
        key(QStringLiteral("ctrl+q"));
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs after Ctrl+Q");
        QCOMPARE(vistrel.process.exitCode(), 0);
    }

    // An HLS camera plays in the popover: its colour fills the picture area.
    void hlsCameraPlaysInThePopover()
    {
        MediaServer media;
        QVERIFY(media.makeHls(QStringLiteral("colour"), {320, 180}, 30, QStringLiteral("0xd22896")));
        QVERIFY(media.start());
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());

        CameraSource source;
        source.id = QUuid::createUuid();
        source.name = QStringLiteral("Drive");
        source.kind = SourceKind::Player;
        source.url = media.urlText(QStringLiteral("/colour.m3u8"));
        {
            Settings settings(home.filePath(QStringLiteral("config/vistrel/vistrel.conf")));
            settings.setValue(SettingsKey::sources, *SourceStore::encode({source}));
            settings.setValue(SettingsKey::selectedSource, canonicalText(source.id));
            settings.setValue(SettingsKey::viewMode, QStringLiteral("single"));
        }

        QProcess vistrel;
        vistrel.setProcessEnvironment(environment(home, runtime));
        vistrel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vistrel.start(qEnvironmentVariable("VISTREL_BINARY"), {QStringLiteral("--open")});
        QVERIFY2(vistrel.waitForStarted(5000), qPrintable(vistrel.errorString()));
        auto stop = qScopeGuard([&] {
            if (vistrel.state() != QProcess::NotRunning) {
                vistrel.kill();
                vistrel.waitForFinished(5000);
            }
        });

        // Both waits are far above what they take; a busy machine stretches them.
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = popoverWindow()).isValid(), 30000);
        const QPoint probe(panel.center().x(), panel.top() + 100);
        QColor seen;
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = screenshot().pixelColor(probe), kCameraColour), 30000);
        QVERIFY(!media.requests().isEmpty());

        vistrel.terminate();
        QVERIFY(vistrel.waitForFinished(10000));
        QCOMPARE(vistrel.exitCode(), 0);
    }

    // A Home Assistant camera: the proxy's picture at once, then the HLS video in its place, and
    // the proxy connection closed. Its token comes from the Secret Service.
    void homeAssistantCameraUpgradesToItsStream()
    {
        const QColor video(40, 200, 90);
        HomeAssistantServer server;
        server.proxyColour = kCameraColour;
        server.readyAfter = 1.5;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(video));
        QVERIFY(server.start());

        CameraSource source = cameraRecord(SourceKind::HomeAssistant, server.baseText(), u"Porch"_qs);
        source.entity = u"camera.porch"_qs;
        Keychain keychain(std::make_shared<SecretServiceKeychain>());
        QVERIFY(keychain.set(server.token, canonicalText(source.id)));
        const auto forget = qScopeGuard([&] { keychain.set(std::nullopt, canonicalText(source.id)); });

        Launched vistrel({source}, {u"--open"_qs});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = popoverWindow()).isValid(), 30000);
        const QPoint probe(panel.center().x(), panel.top() + 100);
        QColor seen;
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = screenshot().pixelColor(probe), kCameraColour), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = screenshot().pixelColor(probe), video), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(u"/api/camera_proxy_stream/camera.porch"_qs), 1, 10000);
        QCOMPARE(server.requests(u"/api/camera_proxy_stream/camera.porch"_qs), 1);
        QCOMPARE(server.requests().first().authorization, u"Bearer "_qs + server.token);

        vistrel.process.terminate();
        QVERIFY(vistrel.process.waitForFinished(10000));
        QCOMPARE(vistrel.process.exitCode(), 0);
    }

    // Desktops and Qt add arguments of their own: the options still work wherever they stand, and
    // the rest is noted in one line that shows no password.
    void otherArgumentsDoNotStopIt()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());
        QProcess vistrel;
        vistrel.setProcessEnvironment(environment(home, runtime));
        vistrel.start(qEnvironmentVariable("VISTREL_BINARY"),
                      {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-session"),
                       QStringLiteral("restored-1"), QStringLiteral("http://user:s3cr3t@cam.local/x"),
                       QStringLiteral("--open"), QStringLiteral("--extra\nline")});
        QVERIFY2(vistrel.waitForStarted(5000), qPrintable(vistrel.errorString()));
        auto stop = qScopeGuard([&] {
            if (vistrel.state() != QProcess::NotRunning) {
                vistrel.kill();
                vistrel.waitForFinished(5000);
            }
        });

        QTRY_VERIFY_WITH_TIMEOUT(popoverWindow().isValid(), 15000);
        vistrel.terminate();
        QVERIFY(vistrel.waitForFinished(10000));
        QCOMPARE(vistrel.exitCode(), 0);

        const QString errors = QString::fromUtf8(vistrel.readAllStandardError());
        QVERIFY2(!errors.contains(u"s3cr3t"), qPrintable(errors));
        QStringList notes;
        for (const QString& line : errors.split(u'\n'))
            if (line.startsWith(u"vistrel:"))
                notes.append(line);
        QCOMPARE(notes, QStringList{QStringLiteral(
                            "vistrel: ignoring unknown arguments: http://cam.local/x --extra\\nline")});
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
