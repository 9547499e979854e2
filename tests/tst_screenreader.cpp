// The real vistrel as a keyboard and screen-reader user meets it, each case on a display and a
// session bus of its own with an XEmbed tray and an accessibility bus: the tree AT-SPI gives a
// screen reader, keys typed on the display, and where the windows are.

#include "AccessibleFocus.h"
#include "AccessibleTree.h"
#include "ColourMJPEGServer.h"
#include "LaunchedVistrel.h"
#include "TestCameras.h"
#include "TraySession.h"

#include <QtTest>

namespace {

QString describe(const AccessibleTree& tree)
{
    QStringList lines;
    for (const AccessibleTree::Node* node : tree.all())
        lines.append(u"%1 \"%2\" [%3] %4"_qs.arg(node->role, node->spokenName(), node->description,
                                                 node->states.join(u',')));
    return tree.error + u'\n' + lines.join(u'\n');
}

// Small windows of ours that are neither the settings window nor the icon: open lists and menus.
int popupCount(const TraySession& session)
{
    int count = 0;
    for (const QRect& r : session.visibleWindows({QStringLiteral("--class"), QStringLiteral("vistrel")}))
        if (r.top() > 40 && r.width() < 700)
            ++count;
    return count;
}

void key(const TraySession& session, const QString& keys)
{
    session.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

    std::unique_ptr<TraySession> m_session;

    // A fresh display and bus with a tray and an accessibility bus.
    bool startSession()
    {
        m_session = std::make_unique<TraySession>();
        if (!m_session->start()) {
            qWarning("%s", qPrintable(m_session->error()));
            return false;
        }
        return m_session->startXEmbedTray() && m_session->startAccessibilityBus();
    }

    // Reads the tree until `holds` is true of it (bounded); the last tree read.
    template <typename Condition>
    AccessibleTree readUntil(Condition holds, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        AccessibleTree tree = AccessibleTree::read(*m_session);
        while (!holds(tree) && waited.elapsed() < timeoutMs)
            tree = AccessibleTree::read(*m_session);
        return tree;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool", "import", "trayer"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs Xvfb, dbus-daemon, xdotool, imagemagick and trayer");
        if (!QFileInfo(u"/usr/libexec/at-spi-bus-launcher"_qs).isExecutable() || !AccessibleTree::available())
            QSKIP("needs at-spi2-core and gir1.2-atspi-2.0");
    }

    void cleanup() { m_session.reset(); }

    // Escape in an open drop-down of the settings window closes the list only; with no list open
    // it closes the window.
    void escapeInADropDownClosesOnlyTheList()
    {
        QVERIFY(startSession());
        CameraSource desk = cameraRecord(SourceKind::Device, QString(), u"Desk"_qs);
        LaunchedVistrel vistrel(
            *m_session,
            {.cameras = QList{desk}, .arguments = {QStringLiteral("--settings")}, .accessibility = true});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_session->settingsWindow().isValid(), 30000);

        for (const QString& picker : {u"Type"_qs, u"Camera"_qs}) {
            const AccessibleTree tree =
                readUntil([&](const AccessibleTree& t) { return t.find(u"combo box"_qs, picker); });
            const AccessibleTree::Node* box = tree.find(u"combo box"_qs, picker);
            QVERIFY2(box, qPrintable(describe(tree)));
            const int before = popupCount(*m_session);
            m_session->click(box->extents.center());
            QTRY_VERIFY2_WITH_TIMEOUT(popupCount(*m_session) > before, qPrintable(picker), 10000);
            key(*m_session, u"Escape"_qs);
            QTRY_COMPARE_WITH_TIMEOUT(popupCount(*m_session), before, 10000);
            QVERIFY2(m_session->settingsWindow().isValid(), qPrintable(picker));
        }
        key(*m_session, u"Escape"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->settingsWindow().isValid(), 10000);
        QCOMPARE(vistrel.process.state(), QProcess::Running); // a tray shows the icon
    }

    // The settings window as a screen reader reads it: every control has a name, the list's
    // rows say their camera, and the fields go by what they are.
    void settingsWindowAsAScreenReaderSeesIt()
    {
        QVERIFY(startSession());
        CameraSource porch =
            cameraRecord(SourceKind::MJPEG, u"http://127.0.0.1:9/video"_qs, u"Porch"_qs, true);
        LaunchedVistrel vistrel(
            *m_session,
            {.cameras = QList{porch}, .arguments = {QStringLiteral("--settings")}, .accessibility = true});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        const AccessibleTree tree =
            readUntil([](const AccessibleTree& t) { return t.find(u"text"_qs, u"Camera name"_qs); });
        QVERIFY2(tree.find(u"text"_qs, u"Camera name"_qs), qPrintable(describe(tree)));
        QVERIFY2(tree.unnamedControls().isEmpty(),
                 qPrintable(tree.unnamedControls().join(u'\n') + u"\n\n"_qs + describe(tree)));

        QVERIFY(tree.find(u"list"_qs, u"Cameras"_qs));
        const AccessibleTree::Node* row = tree.find(u"list item"_qs, u"Porch"_qs);
        QVERIFY2(row, qPrintable(describe(tree)));
        QCOMPARE(row->description, u"MJPEG stream (HTTP), 127.0.0.1:9, in the multi-camera view"_qs);
        QVERIFY(row->has(u"selected"_qs));
        for (const auto& [role, name] :
             QList<std::pair<QString, QString>>{{u"push button"_qs, u"Add Camera"_qs},
                                                {u"push button"_qs, u"Delete Camera"_qs},
                                                {u"combo box"_qs, u"Type"_qs},
                                                {u"text"_qs, u"Address"_qs},
                                                {u"password text"_qs, u"Token"_qs},
                                                {u"check box"_qs, u"Mirror horizontally"_qs},
                                                {u"push button"_qs, u"Delete Camera…"_qs}})
            QVERIFY2(tree.find(role, name), qPrintable(role + u' ' + name));
    }

    // The popover from the keyboard, as a screen reader follows it (by the focus: the popover is
    // a pop-up, which no application lists among its windows): the grid opens on its first tile,
    // each tile says its camera and state, the arrow keys move between them, Enter shows the tile
    // large, and Escape closes the popover.
    void popoverFromTheKeyboard()
    {
        QVERIFY(startSession());
        ColourMJPEGServer camera(QColor(40, 160, 220));
        QList<CameraSource> cameras;
        for (const QString& name : {u"Porch"_qs, u"Drive"_qs, u"Yard"_qs})
            cameras.append(cameraRecord(SourceKind::MJPEG, camera.url(), name, true));
        LaunchedVistrel vistrel(
            *m_session, {.cameras = cameras, .viewMode = QStringLiteral("grid"), .accessibility = true});
        QVERIFY2(vistrel.process.waitForStarted(5000), qPrintable(vistrel.process.errorString()));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = m_session->xembedIcon()).isValid(), 30000);
        AccessibleFocus focus(*m_session);
        QVERIFY(focus.waitUntilListening());

        const auto tile = [](const QString& name) {
            return [name](const AccessibleFocus::Focus& f) {
                return f.node.role == u"push button" && f.node.spokenName() == name;
            };
        };
        m_session->click(icon.center());
        auto focused = focus.next(tile(u"Porch"_qs), 20000);
        QVERIFY2(focused, "the grid opens with the keyboard on its first tile");
        QVERIFY2(focused->node.description.endsWith(u". Enter shows it large."_qs),
                 qPrintable(focused->node.description));
        QVERIFY2(focused->window.unnamedControls().isEmpty(),
                 qPrintable(focused->window.unnamedControls().join(u'\n') + u"\n\n"_qs +
                            describe(focused->window)));
        for (const QString& name : {u"Drive"_qs, u"Yard"_qs})
            QVERIFY2(focused->window.find(u"push button"_qs, name), qPrintable(describe(focused->window)));

        // Two columns: Porch and Drive over Yard.
        for (const auto& [keys, name] : QList<std::pair<QString, QString>>{{u"Right"_qs, u"Drive"_qs},
                                                                           {u"Down"_qs, u"Yard"_qs},
                                                                           {u"Up"_qs, u"Porch"_qs},
                                                                           {u"Down"_qs, u"Yard"_qs}}) {
            key(*m_session, keys);
            focused = focus.next(tile(name));
            QVERIFY2(focused, qPrintable(keys + u" → "_qs + name));
        }
        // By now the cameras are live, and the tiles say so.
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 3, 10000);
        key(*m_session, u"Up"_qs);
        focused = focus.next(tile(u"Porch"_qs));
        QVERIFY(focused);
        QCOMPARE(focused->node.description, u"Live. Enter shows it large."_qs);

        // Enter shows Porch large: the popover goes from the grid's width to the single view's.
        QCOMPARE(m_session->popoverWindow().width(), 600);
        key(*m_session, u"Return"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(m_session->popoverWindow().width(), 400, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 1, 10000);
        key(*m_session, u"Escape"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->popoverWindow().isValid(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(camera.openConnections(), 0, 10000);
    }
};

QTEST_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
