/*
 * Checks which cameras a Viewer streams, and when, with a real SourceStore in front of it and
 * controllers that connect to a local MJPEG server. A test fills the store, picks a mode, shows
 * the viewer and calls sync(); later changes to the store reach the viewer through the event loop,
 * so their effects are awaited with QTRY_COMPARE. Comparing controller pointers before and after a
 * change tells whether a stream was kept or replaced, and the server's connection counts confirm
 * it. The last tests build a second Viewer to check how stored settings are read.
 */
#include "ColourMJPEGServer.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Viewer/Viewer.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Mode = Viewer::Mode;

// The camera server lives as long as the test object, so its connections() count runs on from test
// to test and is compared only with a value saved earlier in the same test. Scope, store and
// viewer are new for each test function and each data row.
class TestViewer : public QObject {
    Q_OBJECT

    ColourMJPEGServer m_camera{Qt::darkCyan};
    std::unique_ptr<TestScope> m_scope;
    std::unique_ptr<SourceStore> m_store;
    std::unique_ptr<Viewer> m_viewer;

    // Cameras that really stream, from the local test camera.
    QList<CameraSource> cameras(int count, int inGrid = 0)
    {
        // The query gives each record its own URL, yet they all reach the one server, so
        // openConnections() counts the streams of all cameras together. The first inGrid cameras
        // are marked: cameras(4, 3) marks Cam 0 to Cam 2 and leaves out Cam 3.
        QList<CameraSource> list;
        for (int i = 0; i < count; ++i) {
            list.append(cameraRecord(SourceKind::MJPEG, m_camera.url() + u"?cam=%1"_qs.arg(i),
                                     u"Cam %1"_qs.arg(i), i < inGrid));
        }
        return list;
    }

    // The final sync() applies the state at once, so callers can compare sources and tiles right
    // after this without running the event loop. Network connections still need a wait.
    void open(Mode mode, const QList<CameraSource>& list)
    {
        m_store->setSources(list);
        m_viewer->setMode(mode);
        m_viewer->setVisible(true);
        m_viewer->sync();
    }
    void close()
    {
        m_viewer->setVisible(false);
        m_viewer->sync();
    }
    // These are borrowed pointers: the tiles own the controllers. A test that looks at a
    // controller after its tile may have gone holds it in a QPointer.
    QList<StreamController*> tileStreams() const
    {
        QList<StreamController*> list;
        for (const Viewer::Tile& tile : m_viewer->tiles())
            list.append(tile.stream.get());
        return list;
    }
    QStringList tileNames() const
    {
        QStringList names;
        for (const Viewer::Tile& tile : m_viewer->tiles())
            names.append(tile.source.name);
        return names;
    }
    // Any status but Idle counts, so this does not prove that pictures arrive. Tests that need
    // that wait for the live status or for an open connection.
    static bool running(const StreamController* c) { return c->status().kind != StreamStatus::Kind::Idle; }

private slots:
    void init()
    {
        // A short pause for list changes, so that the tests which wait for it finish quickly.
        m_scope = std::make_unique<TestScope>(Durations{.listDebounce = std::chrono::milliseconds(80)});
        m_store = std::make_unique<SourceStore>(m_scope->settings(), m_scope->keychain);
        m_viewer =
            std::make_unique<Viewer>(*m_store, m_scope->settings(), m_scope->keychain, m_scope->services);
    }

    void cleanup()
    {
        // The viewer was built on the store, and the store on the scope's settings, so they go in
        // reverse order. The scope stays until the next init() replaces it.
        m_viewer.reset();
        m_store.reset();
    }

    void singleModeRunsOnlyTheSelectedCameraWhileOpen()
    {
        // All three cameras are marked for the grid, to show that single mode ignores the marks.
        // Nothing is selected, so the first camera is shown.
        const QList<CameraSource> list = cameras(3, 3);
        open(Mode::Single, list);
        QCOMPARE(m_viewer->single().source(), std::optional(list[0]));
        QVERIFY(running(&m_viewer->single()));
        QVERIFY(m_viewer->tiles().isEmpty());
        QTRY_COMPARE(m_camera.openConnections(), 1);

        close();
        QCOMPARE(m_viewer->single().status(), StreamStatus::idle());
        QVERIFY(!m_viewer->single().source());
        QVERIFY(m_viewer->tiles().isEmpty());
        QTRY_COMPARE(m_camera.openConnections(), 0);
    }

    void gridRunsExactlyTheMarkedCameras()
    {
        QList<CameraSource> list = cameras(5);
        list[1].inGrid = true;
        list[3].inGrid = true;
        list[4].inGrid = true;
        open(Mode::Grid, list);

        QCOMPARE(tileNames(), (QStringList{u"Cam 1"_qs, u"Cam 3"_qs, u"Cam 4"_qs}));
        for (const Viewer::Tile& tile : m_viewer->tiles()) {
            // Grid tiles have a fixed limit of 960, whereas the single picture's limit follows the
            // popover width, as pixelBudgets() shows.
            QCOMPARE(tile.stream->maxPixelSize(), std::optional(960));
            QVERIFY(running(tile.stream.get()));
            QCOMPARE(tile.stream->source(), std::optional(tile.source));
        }
        QCOMPARE(m_viewer->single().status(), StreamStatus::idle());

        close();
        QVERIFY(m_viewer->tiles().isEmpty());
        QTRY_COMPARE(m_camera.openConnections(), 0);
    }

    void gridMembershipChangesTouchOnlyTheirOwnController()
    {
        const QList<CameraSource> list = cameras(4, 3);
        open(Mode::Grid, list);
        const QList<StreamController*> before = tileStreams();
        QCOMPARE(before.size(), 3);

        m_store->setInGrid(list[3].id, true);
        QTRY_COMPARE(m_viewer->tiles().size(), 4);
        // The new tile comes last, and the first three must be the very same controllers, not
        // equal replacements.
        QCOMPARE(tileStreams().mid(0, 3), before);
        for (StreamController* c : before)
            QVERIFY(running(c));

        // The removed controller may be deleted at once or a little later, so the check below
        // accepts both a cleared pointer and an idle controller.
        QPointer<StreamController> removed = before[1];
        m_store->setInGrid(list[1].id, false);
        QTRY_COMPARE(m_viewer->tiles().size(), 3);
        QCOMPARE(tileNames(), (QStringList{u"Cam 0"_qs, u"Cam 2"_qs, u"Cam 3"_qs}));
        QCOMPARE(tileStreams()[0], before[0]);
        QCOMPARE(tileStreams()[1], before[2]);
        QVERIFY(!removed || !running(removed));

        // Reordering only reorders.
        const QList<StreamController*> running = tileStreams();
        // The indices count the whole store list, where the unmarked Cam 1 still has its place.
        // Cam 3 goes from index 3 to the front, so tiles 0, 2, 3 become 3, 0, 2, which are the old
        // controllers 2, 0 and 1.
        m_store->move(3, 0);
        QTRY_COMPARE(tileNames(), (QStringList{u"Cam 3"_qs, u"Cam 0"_qs, u"Cam 2"_qs}));
        QCOMPARE(tileStreams(), (QList<StreamController*>{running[2], running[0], running[1]}));
    }

    void editsRestartOnceAfterThePause()
    {
        QList<CameraSource> list = cameras(2, 2);
        open(Mode::Grid, list);
        // With a plain pointer, a new controller could happen to get the deleted one's address and
        // look unchanged. A cleared QPointer differs from any live controller.
        QPointer<StreamController> renamedBefore = tileStreams()[0];
        StreamController* untouched = tileStreams()[1];
        QSignalSpy tilesChanged(m_viewer.get(), &Viewer::tilesChanged);

        // Typing: two saves in a row; nothing restarts until the pause.
        list[0].name = u"Porch"_qs;
        m_store->update(list[0]);
        list[0].name = u"Porch door"_qs;
        m_store->update(list[0]);
        // No event has been processed since the two saves, so the old controller must still be in
        // place and running.
        QCOMPARE(tileStreams()[0], renamedBefore.data());
        QVERIFY(running(renamedBefore));

        // Both saves fall within one pause and give one change, which carries the later name.
        QTRY_COMPARE(tilesChanged.size(), 1);
        QCOMPARE(m_viewer->tiles()[0].source.name, u"Porch door"_qs);
        QVERIFY(tileStreams()[0] != renamedBefore.data());
        QVERIFY(!renamedBefore || !running(renamedBefore));
        QCOMPARE(tileStreams()[1], untouched);

        // In single mode the same edit restarts the single controller with the new record.
        m_viewer->setMode(Mode::Single);
        m_store->setSelectedID(list[1].id);
        QTRY_COMPARE(m_viewer->single().source(), std::optional(list[1]));
        list[1].mirror = true;
        m_store->update(list[1]);
        QTRY_COMPARE(m_viewer->single().source(), std::optional(list[1]));
    }

    // Turning a camera another way turns its running picture: no new connection, in either mode.
    void turnsWithoutRestarting()
    {
        QList<CameraSource> list = cameras(2, 2);
        open(Mode::Grid, list);
        QTRY_COMPARE(m_camera.openConnections(), 2);
        const QList<StreamController*> before = tileStreams();
        list[0].rotation = 90;
        m_store->update(list[0]);
        QTRY_COMPARE(m_viewer->tiles()[0].source, list[0]);
        QCOMPARE(tileStreams(), before);
        QCOMPARE(before[0]->turn(), PictureTurn::camera(90, false));
        QCOMPARE(before[0]->source(), std::optional(list[0]));

        m_viewer->setMode(Mode::Single);
        // The switch itself closes the two grid streams and opens one, so the count to compare
        // with is taken only after that has settled.
        QTRY_COMPARE(m_camera.openConnections(), 1);
        const int connections = m_camera.connections();
        list[0].flipVertical = true;
        m_store->update(list[0]);
        QTRY_COMPARE(m_viewer->single().source(), std::optional(list[0]));
        // The record holds both edits by now, so the earlier quarter turn must still be there
        // beside the flip.
        QCOMPARE(m_viewer->single().turn(), PictureTurn::camera(90, true));
        QCOMPARE(m_camera.connections(), connections);
        QVERIFY(running(&m_viewer->single()));
    }

    void reselectingTheShownCameraKeepsItRunning()
    {
        const QList<CameraSource> list = cameras(2);
        m_store->setSelectedID(list[1].id);
        open(Mode::Single, list);
        QTRY_COMPARE(m_viewer->single().status(), StreamStatus::live());
        const int connections = m_camera.connections();
        QSignalSpy restarts(&m_viewer->single(), &StreamController::sourceChanged);

        // From the menu: select the same camera, then single mode.
        m_store->setSelectedID(list[1].id);
        m_viewer->setMode(Mode::Single);
        // A selection change takes effect on the next turn of the event loop. Without running one
        // here, the checks below would pass before a restart had its chance to happen.
        QCoreApplication::processEvents();
        QCOMPARE(restarts.size(), 0);
        QCOMPARE(m_camera.connections(), connections);

        // An idle controller with the same camera is started again.
        m_viewer->single().stop();
        m_viewer->setMode(Mode::Single);
        QCOMPARE(m_viewer->single().source(), std::optional(list[1]));
        QVERIFY(running(&m_viewer->single()));
    }

    void selectionChangesArriveOnTheNextTurn()
    {
        const QList<CameraSource> list = cameras(3);
        open(Mode::Single, list);
        m_store->setSelectedID(list[2].id);
        // This must come before anything that runs the event loop, or the new selection could
        // already have arrived.
        QCOMPARE(m_viewer->single().source(), std::optional(list[0]));
        QTRY_COMPARE(m_viewer->single().source(), std::optional(list[2]));
    }

    void emptyListShowsNoCameraOnEveryOpening()
    {
        open(Mode::Single, {});
        const StreamStatus noCamera = StreamStatus::failed(u"No camera added yet."_qs);
        QCOMPARE(m_viewer->single().status(), noCamera);
        // A repeated sync() must not announce the same failure again, so the spy starts after the
        // first one.
        QSignalSpy statusChanges(&m_viewer->single(), &StreamController::statusChanged);
        m_viewer->sync();
        QCOMPARE(statusChanges.size(), 0);
        QCOMPARE(m_viewer->single().status(), noCamera);

        close();
        QCOMPARE(m_viewer->single().status(), StreamStatus::idle());
        m_viewer->setVisible(true);
        m_viewer->sync();
        QCOMPARE(m_viewer->single().status(), noCamera);

        // An empty grid stays empty.
        m_viewer->setMode(Mode::Grid);
        QVERIFY(m_viewer->tiles().isEmpty());
        QCOMPARE(m_viewer->single().status(), StreamStatus::idle());
    }

    void focusEnlargesATile()
    {
        const QList<CameraSource> list = cameras(3, 3);
        open(Mode::Grid, list);
        QList<QPointer<StreamController>> tiles;
        for (StreamController* c : tileStreams())
            tiles.append(c);

        m_viewer->focus(list[2].id);
        QCOMPARE(m_store->selectedID(), std::optional(list[2].id));
        QCOMPARE(m_viewer->mode(), Mode::Single);
        // A second Settings object on the same path shows that the mode was stored, not just kept
        // in the viewer.
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"single"_qs);
        QVERIFY(m_viewer->tiles().isEmpty());
        for (const auto& c : tiles)
            QVERIFY(!c || !running(c));
        // No wait is needed here, unlike after setSelectedID() alone: the mode switch in focus()
        // applies the new selection immediately.
        QCOMPARE(m_viewer->single().source(), std::optional(list[2]));
    }

    // Only the exact lower-case text "grid" gives the grid. Other spellings, other types and a
    // missing value all fall back to single.
    void storedMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<Mode>("mode");
        QTest::newRow("grid") << QVariant(u"grid"_qs) << Mode::Grid;
        QTest::newRow("single") << QVariant(u"single"_qs) << Mode::Single;
        QTest::newRow("capitalised") << QVariant(u"Grid"_qs) << Mode::Single;
        QTest::newRow("upper case") << QVariant(u"GRID"_qs) << Mode::Single;
        QTest::newRow("other text") << QVariant(u"mosaic"_qs) << Mode::Single;
        QTest::newRow("number") << QVariant(2) << Mode::Single;
        QTest::newRow("absent") << QVariant() << Mode::Single;
    }

    void storedMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(Mode, mode);
        // The "absent" row leaves the key unset, so the later comparison also proves that reading
        // did not create it.
        if (stored.isValid())
            m_scope->settings().setValue(SettingsKey::viewMode, stored);
        // The mode is read at construction, and the viewer from init() was built before this value
        // was stored.
        Viewer viewer(*m_store, m_scope->settings(), m_scope->keychain, m_scope->services);
        QCOMPARE(viewer.mode(), mode);
        // Reading never writes back.
        QCOMPARE(m_scope->settings().value(SettingsKey::viewMode), stored);

        viewer.setMode(Mode::Grid);
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"grid"_qs);
        viewer.setMode(Mode::Single);
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"single"_qs);
    }

    // The budget is twice the shown width, cut to a whole number: 400.7 gives 801.4 and so 801.
    // Finite widths are kept within 200 to 2000, so 0.5 becomes 200 with a budget of 400, and 1e9
    // becomes 2000 with 4000. Missing, non-numeric and non-finite values use 400 instead of the
    // nearest limit.
    void pixelBudgets_data()
    {
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<int>("budget");
        QTest::addColumn<double>("shownWidth");
        QTest::newRow("absent") << QVariant() << 800 << 400.0;
        QTest::newRow("320") << QVariant(320.0) << 640 << 320.0;
        QTest::newRow("560") << QVariant(560.0) << 1120 << 560.0;
        QTest::newRow("720") << QVariant(720.0) << 1440 << 720.0;
        QTest::newRow("fraction truncates") << QVariant(400.7) << 801 << 400.7;
        QTest::newRow("text") << QVariant(u"wide"_qs) << 800 << 400.0;
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 800 << 400.0;
        QTest::newRow("not a number") << QVariant(std::nan("")) << 800 << 400.0;
        // A damaged file decodes at the size the popover is drawn at.
        QTest::newRow("huge") << QVariant(1e300) << 4000 << 2000.0;
        QTest::newRow("a billion") << QVariant(1e9) << 4000 << 2000.0;
        QTest::newRow("half a point") << QVariant(0.5) << 400 << 200.0;
        QTest::newRow("negative") << QVariant(-50.0) << 400 << 200.0;
    }

    void pixelBudgets()
    {
        QFETCH(QVariant, width);
        QFETCH(int, budget);
        QFETCH(double, shownWidth);
        if (width.isValid())
            m_scope->settings().setValue(SettingsKey::popoverWidth, width);
        // As the next launch reads it from the file.
        Settings stored(m_scope->path());
        // No mode is stored in this fresh scope, so the viewer starts in single mode, and one
        // camera is enough to give its controller a budget.
        m_store->setSources(cameras(1));
        Viewer viewer(*m_store, stored, m_scope->keychain, m_scope->services);
        viewer.setVisible(true);
        viewer.sync();
        QCOMPARE(viewer.single().maxPixelSize(), std::optional(budget));
        QCOMPARE(Viewer::widthSetting(stored), shownWidth);
        viewer.setVisible(false);
        viewer.sync();
    }
};

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
