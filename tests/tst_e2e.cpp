// The real vistrel under a real X server with a tray host: a click on the tray icon shows the
// camera below the icon, a second click closes it and the camera's connection with it. An HLS
// camera shows its video there too.

#include "ColourMJPEGServer.h"
#include "HomeAssistantServer.h"
#include "LaunchedVistrel.h"
#include "MediaServer.h"
#include "ProcessList.h"
#include "TestCameras.h"
#include "TraySession.h"

#include "Platform/SecretServiceKeychain.h"
#include "Sources/Keychain.h"

#include <QImage>
#include <QProcess>
#include <QtTest>

namespace {

const QColor kCameraColour(210, 40, 150);

bool near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Icons of ours in the tray host's panel at the top.
int trayIconCount(const TraySession& session)
{
    int count = 0;
    for (const QRect& r : session.visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.width() <= 64 && r.height() <= 64 && r.top() < 40 && r.width() > 4)
            ++count;
    return count;
}

// A small visible window of ours below the icon that is not the popover: the tray menu.
QRect menuWindow(const TraySession& session, const QRect& icon)
{
    const QRect panel = session.popoverWindow();
    for (const QRect& r : session.visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.top() > icon.bottom() && r != panel && r.width() > 40 && r.width() < 400 && r.height() < 400)
            return r;
    return {};
}

// A streaming camera in the grid.
CameraSource porch(const QString& url)
{
    return cameraRecord(SourceKind::MJPEG, url, QStringLiteral("Porch"), true);
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    // The display with its tray host, and the bus with its keyring, that the test runs under.
    TraySession m_session;

private slots:
    void initTestCase()
    {
        if (!m_session.attach())
            QSKIP("needs an X server with a tray host (run through tests/run-with-services.sh)");
        for (const char* tool : {"xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs xdotool and imagemagick");
    }

    void clickShowsTheCameraAndSecondClickStopsIt()
    {
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(
            m_session, {.cameras = QList{porch(camera.url())}, .viewMode = QStringLiteral("single")});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));

        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 15000);
        // Closed popover: no connection to the camera.
        QCOMPARE(camera.connections(), 0);

        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = m_session.popoverWindow()).isValid(), 10000);
        QVERIFY2(panel.top() >= icon.bottom(), "the popover opens below the icon");
        QCOMPARE(panel.width(), 400);

        // The camera's colour fills the picture area under the icon.
        const QPoint probe(panel.center().x(), panel.top() + 100);
        QColor seen;
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = m_session.screenshot().pixelColor(probe), kCameraColour), 10000);

        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(camera.closedConnections() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.popoverWindow().isValid(), 5000);
        QCOMPARE(camera.openConnections(), 0);
        QCOMPARE(camera.connections(), 1);

        // A right click, and a Control-click, show the menu under the icon instead of the popover.
        for (const QStringList& gesture :
             {QStringList{QStringLiteral("click"), QStringLiteral("3")},
              QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                          QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")}}) {
            m_session.run(QStringLiteral("xdotool"),
                          QStringList{QStringLiteral("mousemove"), QString::number(icon.center().x()),
                                      QString::number(icon.center().y())} +
                              gesture);
            QTRY_VERIFY_WITH_TIMEOUT(menuWindow(m_session, icon).isValid(), 5000);
            QVERIFY(!m_session.popoverWindow().isValid());
            QCOMPARE(camera.openConnections(), 0);
            m_session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
            QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(m_session, icon).isValid(), 5000);
        }

        // A second launch adds no icon: it hands "--open" over and leaves.
        QVERIFY(vistrel.handOver({QStringLiteral("--open")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        QCOMPARE(trayIconCount(m_session), 1);

        vistrel.process.terminate();
        QVERIFY(vistrel.process.waitForFinished(10000));
        QCOMPARE(vistrel.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vistrel.process.exitCode(), 0);
        // Quitting closed the camera too.
        QTRY_COMPARE(camera.openConnections(), 0);
    }

    // The open popover takes the press that reaches the icon: a right click there still shows
    // the menu at once, a left click only closes the popover.
    void rightClickOverThePopoverShowsTheMenu()
    {
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(m_session, {.cameras = QList{porch(camera.url())}});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 15000);

        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        m_session.click(icon.center(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow(m_session, icon).isValid(), 5000);
        QVERIFY(!m_session.popoverWindow().isValid());
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        m_session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(m_session, icon).isValid(), 5000);

        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 10000);
        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.popoverWindow().isValid(), 5000);
        // Whatever a late answer of the tray would do, the popover stays closed and no menu comes.
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        QVERIFY(!menuWindow(m_session, icon).isValid());
        QVERIFY(!m_session.popoverWindow().isValid());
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
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(
            m_session, {.cameras = QList{porch(camera.url())},
                        .arguments = settings ? QStringList{QStringLiteral("--settings")} : QStringList{}});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 15000);
        if (settings) {
            QTRY_VERIFY_WITH_TIMEOUT(m_session.settingsWindow().isValid(), 10000);
            // The editor's preview runs the camera.
            QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == 1, 10000);
        }
        if (popover) {
            m_session.click(icon.center());
            QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(camera.openConnections() == (settings ? 2 : 1), 10000);
        }

        m_session.click(icon.center(), 3);
        QRect menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = menuWindow(m_session, icon)).isValid(), 5000);
        // "Quit Vistrel" is the last item.
        m_session.click(QPoint(menu.center().x(), menu.bottom() - 10));
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs after Quit");
        QCOMPARE(vistrel.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vistrel.process.exitCode(), 0);
        QTRY_COMPARE(camera.openConnections(), 0);
    }

    // The keys the menu shows work on a real display, where the menu and the popover hold the
    // keyboard while they are open.
    void keyboardShortcuts()
    {
        const auto key = [this](const QString& keys) {
            m_session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        };
        LaunchedVistrel vistrel(m_session, {.cameras = QList<CameraSource>{}});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 15000);

        m_session.click(icon.center(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow(m_session, icon).isValid(), 5000);
        key(QStringLiteral("ctrl+comma"));
        QTRY_VERIFY_WITH_TIMEOUT(m_session.settingsWindow().isValid(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(m_session, icon).isValid(), 5000);
        key(QStringLiteral("ctrl+w"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.settingsWindow().isValid(), 5000);

        m_session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 5000);
        key(QStringLiteral("ctrl+q"));
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs after Ctrl+Q");
        QCOMPARE(vistrel.process.exitCode(), 0);
    }

    // An HLS camera plays in the popover: its colour fills the picture area, drawn by a player
    // child (Vistrel itself loads neither libmpv nor an OpenGL driver). The popover keeps its
    // grab meanwhile: Escape closes it, so does a click outside, and Ctrl+Q quits. The child
    // ends with the popover.
    void hlsCameraPlaysInThePopover()
    {
        MediaServer media;
        QVERIFY(media.makeHLS(QStringLiteral("colour"), {320, 180}, 60, QStringLiteral("0xd22896")));
        QVERIFY(media.start());

        CameraSource source;
        source.id = QUuid::createUuid();
        source.name = QStringLiteral("Drive");
        source.kind = SourceKind::Player;
        source.url = media.urlText(QStringLiteral("/colour.m3u8"));
        LaunchedVistrel vistrel(m_session, {.cameras = QList{source}, .viewMode = QStringLiteral("single")});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        const pid_t pid = pid_t(vistrel.process.processId());
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 15000);
        const auto players = [pid] {
            int count = 0;
            for (const ProcessList::Child& child : ProcessList::childrenOf(pid))
                count += child.state != 'Z';
            return count;
        };
        // Far above what it takes; a busy machine stretches it.
        const auto showsTheCamera = [&] {
            QRect panel;
            QDeadlineTimer deadline(30000);
            while (!(panel = m_session.popoverWindow()).isValid() && !deadline.hasExpired())
                QTest::qWait(50);
            const QPoint probe(panel.center().x(), panel.top() + 100);
            while (panel.isValid() && !near(m_session.screenshot().pixelColor(probe), kCameraColour) &&
                   !deadline.hasExpired())
                QTest::qWait(100);
            return panel.isValid() && !deadline.hasExpired() && players() == 1;
        };
        const auto key = [this](const QString& keys) {
            m_session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        };

        m_session.click(icon.center());
        QVERIFY(showsTheCamera());
        QVERIFY(!media.requests().isEmpty());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library : {"libmpv", "_dri.so", "libgallium", "libavcodec"})
            QVERIFY2(!mapped.contains(library), library);

        key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.popoverWindow().isValid(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(players(), 0, 10000);

        m_session.click(icon.center());
        QVERIFY2(showsTheCamera(), "after Escape");
        m_session.click(QPoint(200, 600)); // the desktop, far from the popover
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.popoverWindow().isValid(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(players(), 0, 10000);

        // A user's pace: a press that closes the panel and a click on the icon right after it
        // count as the one click that closed it.
        QTest::qWait(500);
        m_session.click(icon.center());
        QVERIFY2(showsTheCamera(), "after a click outside");
        key(QStringLiteral("ctrl+q"));
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs after Ctrl+Q");
        QCOMPARE(vistrel.process.exitCode(), 0);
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

        LaunchedVistrel vistrel(m_session, {.cameras = QList{source}, .arguments = {u"--open"_qs}});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = m_session.popoverWindow()).isValid(), 30000);
        const QPoint probe(panel.center().x(), panel.top() + 100);
        QColor seen;
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = m_session.screenshot().pixelColor(probe), kCameraColour), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(near(seen = m_session.screenshot().pixelColor(probe), video), 30000);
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
        LaunchedVistrel vistrel(
            m_session,
            {.arguments = {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-session"),
                           QStringLiteral("restored-1"), QStringLiteral("http://user:s3cr3t@cam.local/x"),
                           QStringLiteral("--open"), QStringLiteral("--extra\nline")},
             .keepErrors = true});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(m_session.popoverWindow().isValid(), 15000);
        vistrel.process.terminate();
        QVERIFY(vistrel.process.waitForFinished(10000));
        QCOMPARE(vistrel.process.exitCode(), 0);

        const QString errors = QString::fromUtf8(vistrel.process.readAllStandardError());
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
