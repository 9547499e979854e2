// The real vistrel with each kind of tray host, every case on a display and a session bus of its
// own: a StatusNotifier host (a watcher on the bus that clicks the item at points of its panel),
// an XEmbed tray (trayer), and no tray at all.

#include "ColourMJPEGServer.h"
#include "LaunchedVistrel.h"
#include "StatusNotifierHost.h"
#include "TestCameras.h"
#include "TraySession.h"

#include <QDBusArgument>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QColor kCameraColour(210, 40, 150);
// The settings window's notice band.
const QColor kNoticeColour(0xff, 0xf4, 0xd6);

QByteArray describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toUtf8();
}

bool near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Screenshots of the placements go to this folder when the run names one.
void keepScreenshot(const TraySession& session, const QString& name)
{
    const QString folder = qEnvironmentVariable("VISTREL_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    session.screenshot().save(folder + u'/' + name + QStringLiteral(".png"));
}

// A small window of ours that is neither the popover nor an icon in a panel at the top: the menu.
QRect menuWindow(const TraySession& session)
{
    const QRect panel = session.popoverWindow();
    for (const QRect& r : session.visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r != panel && r.width() > 40 && r.width() < 400 && r.height() > 40 && r.height() < 400)
            return r;
    return {};
}

// The camera's colour fills the picture area of the popover.
bool showsTheCamera(const TraySession& session, const QRect& panel)
{
    return near(session.screenshot().pixelColor(panel.center().x(), panel.top() + 100), kCameraColour);
}

// Vistrel with one camera on the session, shown alone in the popover.
LaunchedVistrel::Setup oneCamera(const QString& url)
{
    return {.cameras = QList{cameraRecord(SourceKind::MJPEG, url, QStringLiteral("Porch"), true)},
            .viewMode = QStringLiteral("single")};
}

// The tooltip's title of a StatusNotifier item: (s a(iiay) s s).
QString toolTipTitle(const QVariant& value)
{
    const auto argument = value.value<QDBusArgument>();
    QString iconName, title, text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// The sizes of an item's icon pictures: a(iiay), each with width × height × 4 bytes.
QList<QSize> pixmapSizes(const QVariant& value)
{
    QList<QSize> sizes;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        if (data.size() == qsizetype(width) * height * 4)
            sizes.append(QSize(width, height));
    }
    argument.endArray();
    return sizes;
}

} // namespace

class TestTrayHosts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool", "import", "trayer"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs Xvfb, dbus-daemon, xdotool, imagemagick and trayer");
    }

    // A StatusNotifier host: the item registers, and the popover and the menu open at the points
    // the host gives with its clicks. A watcher that restarts gets the item again.
    void statusNotifierHost()
    {
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        const QString busName = QStringLiteral("statusnotifier-case");
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), busName);
        auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(busName); });
        QVERIFY(bus.isConnected());
        StatusNotifierHost host(bus);
        QVERIFY(host.start());

        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(session, oneCamera(camera.url()));
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(host.registrations().size(), 1, 30000);
        QVERIFY(host.registrations().first().startsWith(u"org.kde.StatusNotifierItem-"));
        QCOMPARE(host.itemProperty(QStringLiteral("Title")).toString(), QStringLiteral("Vistrel"));
        QCOMPARE(host.itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(toolTipTitle(host.itemProperty(QStringLiteral("ToolTip"))), QStringLiteral("Vistrel"));
        QVERIFY(pixmapSizes(host.itemProperty(QStringLiteral("IconPixmap"))).contains(QSize(22, 22)));
        // No menu of its own: the host asks for the context menu.
        QVERIFY(!host.itemProperty(QStringLiteral("Menu")).isValid());
        QCOMPARE(host.itemProperty(QStringLiteral("ItemIsMenu")).toBool(), false);
        QCOMPARE(camera.connections(), 0);

        struct Case {
            const char* name;
            QPoint click;
            QPoint pointer; // where the pointer is, for a host that gives no point
        };
        // The popover is 400 wide; its height follows the camera (4:3 plus the bar).
        const auto expectPlace = [](const QPoint& at, const QRect& panel) {
            // Centred on the point, 4 below it (above it near the bottom), kept on the screen.
            int x = std::clamp(at.x() - panel.width() / 2, 0, 1280 - panel.width());
            int y = at.y() + 1 + 4;
            if (y + panel.height() > 800)
                y = at.y() - 4 - panel.height();
            return QRect(QPoint(x, y), panel.size());
        };
        for (const Case& c : {Case{"top-panel", {900, 12}, {}}, Case{"bottom-panel", {900, 788}, {}},
                              Case{"right-edge", {1275, 12}, {}}, Case{"no-point", {0, 0}, {500, 300}}}) {
            if (!c.pointer.isNull())
                session.movePointer(c.pointer);
            host.activate(c.click);
            QRect panel;
            QTRY_VERIFY2_WITH_TIMEOUT((panel = session.popoverWindow()).isValid(), c.name, 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(showsTheCamera(session, panel = session.popoverWindow()), c.name,
                                      10000);
            const QPoint at = c.click.isNull() ? c.pointer : c.click;
            QCOMPARE(panel.width(), 400);
            QCOMPARE(panel, expectPlace(at, panel));
            if (qstrcmp(c.name, "top-panel") == 0)
                keepScreenshot(session, QStringLiteral("statusnotifier-popover"));
            // A second click closes it, and the camera with it.
            host.activate(c.click);
            QTRY_VERIFY2_WITH_TIMEOUT(!session.popoverWindow().isValid(), c.name, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        }

        // The context menu opens at the host's point: below it at a top panel, above it at a bottom one.
        host.contextMenu({900, 12});
        QRect menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = menuWindow(session)).isValid(), 5000);
        QCOMPARE(menu.topLeft(), QPoint(900, 12));
        keepScreenshot(session, QStringLiteral("statusnotifier-menu"));
        QVERIFY(!session.popoverWindow().isValid());
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(session).isValid(), 5000);
        host.contextMenu({900, 788});
        QTRY_VERIFY_WITH_TIMEOUT((menu = menuWindow(session)).isValid(), 5000);
        QVERIFY2(menu.bottom() + 1 == 788 && menu.left() == 900, describe(menu).constData());
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(session).isValid(), 5000);

        // The panel restarts: its new watcher gets the item again, and clicks work as before.
        host.stop();
        QVERIFY(host.start());
        QTRY_VERIFY2_WITH_TIMEOUT(host.registrations().size() == 2,
                                  host.registrations().join(u' ').toUtf8().constData(), 10000);
        host.activate({600, 12});
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = session.popoverWindow()).isValid(), 10000);
        QCOMPARE(panel.topLeft(), QPoint(400, 17));
    }

    // An XEmbed tray (trayer at the top): the popover and the menu open under the icon.
    void xembedTray()
    {
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY(session.startXEmbedTray());
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(session, oneCamera(camera.url()));
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        // Far above what it takes; a busy machine (other tests' displays and builds) stretches it.
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = session.xembedIcon()).isValid(), 30000);

        session.click(icon.center());
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = session.popoverWindow()).isValid(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(showsTheCamera(session, panel = session.popoverWindow()), 10000);
        QCOMPARE(panel.top(), icon.bottom() + 1 + 4);
        QCOMPARE(panel.width(), 400);
        // Centred under the icon, but kept on the screen: the icon sits at its right edge.
        QCOMPARE(panel.left(),
                 std::min(icon.center().x() - 200 + (icon.width() % 2 == 0 ? 1 : 0), 1280 - 400));
        keepScreenshot(session, QStringLiteral("xembed-popover"));
        session.click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!session.popoverWindow().isValid(), 5000);

        session.click(icon.center(), 3);
        QRect menu;
        QTRY_VERIFY_WITH_TIMEOUT((menu = menuWindow(session)).isValid(), 5000);
        QVERIFY2(menu.top() > icon.bottom(), describe(menu).constData());
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow(session).isValid(), 5000);
    }

    // No tray at all: after the wait for a late panel the settings window opens with its notice,
    // "--open" shows the cameras in an ordinary window, and closing the last window ends Vistrel.
    void noTray()
    {
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        ColourMJPEGServer camera(kCameraColour);
        QElapsedTimer started;
        started.start();
        LaunchedVistrel vistrel(session, oneCamera(camera.url()));
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));

        QRect settings;
        QTRY_VERIFY_WITH_TIMEOUT((settings = session.settingsWindow()).isValid(), 25000);
        QVERIFY2(started.elapsed() >= 9000, "the settings window waits for a panel that starts late");
        // Centred on the screen, the notice band across its top.
        QCOMPARE(settings, QRect((1280 - 820) / 2, (800 - 580) / 2, 820, 580));
        QTRY_VERIFY_WITH_TIMEOUT(
            near(session.screenshot().pixelColor(settings.left() + 4, settings.top() + 4), kNoticeColour, 6),
            5000);
        keepScreenshot(session, QStringLiteral("notray-settings"));

        QVERIFY(vistrel.handOver({QStringLiteral("--open")}));
        QRect window;
        QTRY_VERIFY_WITH_TIMEOUT((window = session.popoverWindow()).isValid(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(showsTheCamera(session, window = session.popoverWindow()), 10000);
        QCOMPARE(window.width(), 400);
        QCOMPARE(window.left(), (1280 - 400) / 2);
        keepScreenshot(session, QStringLiteral("notray-open"));

        // The popover's window closes; the settings window is still open, so Vistrel stays.
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!session.popoverWindow().isValid(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 1, 10000); // the settings preview's
        QVERIFY(vistrel.handOver({QStringLiteral("--settings")}));
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+w")});
        QVERIFY2(vistrel.process.waitForFinished(10000), "Vistrel still runs without a window or a tray");
        QCOMPARE(vistrel.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vistrel.process.exitCode(), 0);
        QTRY_COMPARE(camera.openConnections(), 0);
    }

    // "--open" before any tray was found, with none there: an ordinary window at once, in the
    // middle of the screen, that a click elsewhere leaves open.
    void openWithoutATray()
    {
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        ColourMJPEGServer camera(kCameraColour);
        QElapsedTimer started;
        started.start();
        LaunchedVistrel::Setup setup = oneCamera(camera.url());
        setup.arguments = {QStringLiteral("--open")};
        LaunchedVistrel vistrel(session, setup);
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect window;
        QTRY_VERIFY_WITH_TIMEOUT((window = session.popoverWindow()).isValid(), 15000);
        QVERIFY2(started.elapsed() < 9000, "the window does not wait for the tray wait to end");
        QTRY_VERIFY_WITH_TIMEOUT(showsTheCamera(session, window = session.popoverWindow()), 10000);
        QCOMPARE(window.left(), (1280 - 400) / 2);
        session.click({40, 700});
        QTest::qWait(500); // a panel would have closed on the press
        QVERIFY(session.popoverWindow().isValid());
        QVERIFY(!session.settingsWindow().isValid());
    }

    // A tray that goes away after it showed the icon and does not come back: after the same
    // wait as at start, the settings window with its notice, and "--open" in an ordinary window.
    void aTrayThatGoesAwayForGood_data()
    {
        QTest::addColumn<bool>("statusNotifier");
        QTest::newRow("XEmbed tray") << false;
        QTest::newRow("StatusNotifier host") << true;
    }
    void aTrayThatGoesAwayForGood()
    {
        QFETCH(bool, statusNotifier);
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        const QString busName = QStringLiteral("goes-away");
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), busName);
        auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(busName); });
        StatusNotifierHost host(bus);
        QProcess* tray = nullptr;
        if (statusNotifier)
            QVERIFY(host.start());
        else
            QVERIFY((tray = session.startXEmbedTray()));
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(session, oneCamera(camera.url()));
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        if (statusNotifier)
            QTRY_COMPARE_WITH_TIMEOUT(host.registrations().size(), 1, 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(session.xembedIcon().isValid(), 30000);

        QElapsedTimer gone;
        gone.start();
        if (statusNotifier)
            host.stop();
        else
            TraySession::endHelper(tray);
        QRect settings;
        QTRY_VERIFY_WITH_TIMEOUT((settings = session.settingsWindow()).isValid(), 30000);
        QVERIFY2(gone.elapsed() >= 9000, "the settings window waits for the tray to come back");
        QTRY_VERIFY_WITH_TIMEOUT(
            near(session.screenshot().pixelColor(settings.left() + 4, settings.top() + 4), kNoticeColour, 6),
            5000);
        QVERIFY(vistrel.handOver({QStringLiteral("--open")}));
        QRect window;
        QTRY_VERIFY_WITH_TIMEOUT((window = session.popoverWindow()).isValid(), 10000);
        QCOMPARE(window.left(), (1280 - 400) / 2);
    }

    // A tray that appears after the wait takes over: the notice goes, the icon opens the popover
    // under it, and closing the settings window no longer ends Vistrel.
    void trayAppearsLater()
    {
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        ColourMJPEGServer camera(kCameraColour);
        LaunchedVistrel vistrel(session, oneCamera(camera.url()));
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect settings;
        QTRY_VERIFY_WITH_TIMEOUT((settings = session.settingsWindow()).isValid(), 25000);

        QVERIFY(session.startXEmbedTray(QStringLiteral("left")));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = session.xembedIcon()).isValid(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !near(session.screenshot().pixelColor(settings.left() + 4, settings.top() + 4), kNoticeColour, 6),
            5000);
        session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+w")});
        QTRY_VERIFY_WITH_TIMEOUT(!session.settingsWindow().isValid(), 5000);

        session.click(icon.center());
        QRect panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = session.popoverWindow()).isValid(), 10000);
        QCOMPARE(panel.top(), icon.bottom() + 1 + 4);
        QCOMPARE(vistrel.process.state(), QProcess::Running);
    }
};

QTEST_MAIN(TestTrayHosts)
#include "tst_trayhosts.moc"
