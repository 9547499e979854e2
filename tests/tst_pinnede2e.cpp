// The real vistrel under an X server with a real window manager (openbox) and tray host: a pinned
// camera stays on top of the window that has the focus, is no taskbar entry, closes with Escape,
// and comes back at its place after a restart; "--pin" checks the name before anything starts
// and is handed over to a running Vistrel.

#include "ColourMJPEGServer.h"
#include "LaunchedVistrel.h"
#include "TestCameras.h"
#include "TraySession.h"

#include "Platform/Settings.h"

#include <QtTest>

namespace {

const QColor kCameraColour(40, 90, 220);

bool near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestPinnedEndToEnd : public QObject {
    Q_OBJECT

    TraySession m_session;

    QString windowNamed(const QString& title) const { return m_session.windowNamed(title); }
    QRect geometryOf(const QString& id) const
    {
        return TraySession::parseWindowGeometry(QString::fromUtf8(
            m_session.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})));
    }
    QString states(const QString& id) const
    {
        return QString::fromUtf8(m_session.run(QStringLiteral("xprop"),
                                               {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")}));
    }
    bool showsTheCamera(const QRect& window) const
    {
        return window.isValid() && near(m_session.screenshot().pixelColor(window.center()), kCameraColour);
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xmessage", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs Xvfb, openbox, trayer, xdotool, x11-utils and imagemagick");
        QVERIFY2(m_session.start(), qPrintable(m_session.error()));
        QVERIFY(m_session.startHelper(QStringLiteral("openbox"), {}));
        QVERIFY(m_session.startHelper(
            QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
             QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
             QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32")}));
        // Once the window manager says it manages the screen.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_session
                .run(QStringLiteral("xprop"),
                     {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains("window id"),
            15000);
    }

    void pinnedCameraStaysOnTop()
    {
        ColourMJPEGServer camera(kCameraColour);
        const CameraSource porch = cameraRecord(SourceKind::MJPEG, camera.url(), QStringLiteral("Porch"));
        LaunchedVistrel vistrel(m_session, {.cameras = QList{porch},
                                            .arguments = {QStringLiteral("--pin"), QStringLiteral("Porch")}});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QString pinned;
        QTRY_VERIFY_WITH_TIMEOUT(!(pinned = windowNamed(QStringLiteral("Porch"))).isEmpty(), 30000);
        QRect shown;
        QTRY_VERIFY_WITH_TIMEOUT(showsTheCamera(shown = geometryOf(pinned)), 15000);
        QCOMPARE(camera.openConnections(), 1);
        const QString state = states(pinned);
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(state));
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")), qPrintable(state));
        // 4:3 pictures, the default width.
        QCOMPARE(shown.size(), QSize(400, 300));

        // Another window over it takes the focus: the camera stays in front, and stays on.
        QProcess cover;
        cover.setProcessEnvironment(m_session.environment());
        cover.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-geometry"),
                     QStringLiteral("700x500+%1+%2").arg(shown.left() - 100).arg(shown.top() - 50),
                     QStringLiteral("-name"), QStringLiteral("cover"),
                     QStringLiteral("A window over the camera")});
        QString coverID;
        QTRY_VERIFY_WITH_TIMEOUT(!(coverID = windowNamed(QStringLiteral("cover"))).isEmpty(), 10000);
        m_session.run(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), coverID});
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromUtf8(
                m_session.run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed()),
            coverID, 5000);
        QVERIFY(showsTheCamera(geometryOf(pinned)));
        QVERIFY(!windowNamed(QStringLiteral("Porch")).isEmpty());
        cover.kill();
        cover.waitForFinished(3000);

        // Moved, then Vistrel ends with the session and starts again: the camera is back there.
        const QString placeKey = SettingsKey::pinnedGeometry(canonicalText(porch.id));
        const auto savedPlace = [&] {
            return Settings(vistrel.settingsPath()).value(placeKey).toByteArray();
        };
        const QByteArray before = savedPlace();
        m_session.run(QStringLiteral("xdotool"),
                      {QStringLiteral("windowmove"), pinned, QStringLiteral("120"), QStringLiteral("200")});
        // Where the window manager put it (its frame at that point).
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(geometryOf(pinned).left() - 120) < 40 &&
                                     std::abs(geometryOf(pinned).top() - 200) < 40,
                                 5000);
        const QRect moved = geometryOf(pinned);
        // Its place is saved once the move settles.
        QTRY_VERIFY_WITH_TIMEOUT(savedPlace() != before, 5000);
        QVERIFY(vistrel.restart({}));
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!(pinned = windowNamed(QStringLiteral("Porch"))).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(showsTheCamera(geometryOf(pinned)), 15000);
        QCOMPARE(geometryOf(pinned), moved);

        // Escape closes it, and its camera with it; it does not come back.
        m_session.run(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), pinned});
        m_session.run(QStringLiteral("xdotool"),
                      {QStringLiteral("key"), QStringLiteral("--window"), pinned, QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(windowNamed(QStringLiteral("Porch")).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 5000);
        QVERIFY(vistrel.restart({}));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session.xembedIcon()).isValid(), 30000);
        QVERIFY(windowNamed(QStringLiteral("Porch")).isEmpty());

        // Handed over to the running Vistrel by a second launch; an unknown name is refused
        // before anything starts.
        QVERIFY(vistrel.handOver({QStringLiteral("--pin=Porch")}));
        QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(QStringLiteral("Porch")).isEmpty(), 10000);
        const auto [code, errors] = vistrel.runToEnd({QStringLiteral("--pin"), QStringLiteral("Garage")});
        QCOMPARE(code, 2);
        QCOMPARE(errors, QStringLiteral("vistrel: no camera is named \"Garage\"\n"));
        QCOMPARE(m_session.visibleWindows({QStringLiteral("--name"), QStringLiteral("^Garage$")}).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPinnedEndToEnd)
#include "tst_pinnede2e.moc"
