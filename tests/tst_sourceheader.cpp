#include "EditorFixture.h"
#include "MediaServer.h"

// The editor's header: when its live preview restarts, the preview itself and its status line.
class TestSourceHeader : public EditorFixture {
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }

    void headerRestartsOncePerPause()
    {
        SourceEditor* editor = edit(SettingsFixture::camera(u"Cam"_qs));
        SourceHeader* header = editor->header();
        QSignalSpy restarts(header, &SourceHeader::restarted);
        QVERIFY(restarts.wait(5000)); // the first start follows the editor's appearance
        QCOMPARE(restarts.size(), 1);

        // Five quick keystrokes in the address: one restart, with the final address.
        editor->addressField()->clear();
        emit editor->addressField()->textEdited(QString());
        QTest::keyClicks(editor->addressField(), u"http:"_qs);
        QVERIFY(header->restartPending());
        QTRY_COMPARE(restarts.size(), 2);
        QVERIFY(!header->restartPending());
        QCOMPARE(restarts.last().first().value<CameraSource>().url, u"http:"_qs);
        QCOMPARE(header->stream().source()->url, u"http:"_qs);

        // Renaming and mirroring never restart; the next real change is the third restart.
        QTest::keyClicks(header->nameField(), u"abc"_qs);
        editor->mirrorSwitch()->click();
        editor->gridSwitch()->click();
        QVERIFY(!header->restartPending());
        editor->tokenField()->setText(u"t"_qs);
        QVERIFY(header->restartPending());
        QTRY_COMPARE(restarts.size(), 3);
        QCOMPARE(header->stream().source()->name, u"Camabc"_qs);

        // Switching the kind restarts with the new kind.
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::Snapshot));
        QTRY_COMPARE(restarts.size(), 4);
        QCOMPARE(restarts.last().first().value<CameraSource>().kind, SourceKind::Snapshot);
        QCOMPARE(restarts.size(), 4);
    }

    // The rotation and the vertical flip turn the running preview at once, like the mirror: no
    // restart, and the size in the status line is the turned picture's.
    void turningTurnsTheRunningPreview()
    {
        MJPEGServer server;
        QVERIFY(server.start());
        CameraSource camera = SettingsFixture::camera(u"Cam"_qs);
        camera.url = server.urlText(u"/stream?frames=blue&count=0&fps=5"_qs);
        camera.rotation = 180;
        SourceEditor* editor = edit(camera);
        SourceHeader* header = editor->header();
        QCOMPARE(editor->rotationPicker()->currentText(), u"180°"_qs);
        QSignalSpy restarts(header, &SourceHeader::restarted);
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Live · 1280×720"_qs, 10000);
        QCOMPARE(restarts.size(), 1);

        choose(editor->rotationPicker(), u"90° clockwise"_qs);
        QCOMPARE(stored().rotation, 90);
        QCOMPARE(header->statusText()->text(), u"Live · 720×1280"_qs);
        QCOMPARE(header->stream().frame().size(), QSize(720, 1280));
        editor->flipSwitch()->click();
        QCOMPARE(stored().flipVertical, true);
        QCOMPARE(header->stream().turn(), PictureTurn::camera(90, true));
        QVERIFY(!header->restartPending());
        QCOMPARE(restarts.size(), 1);
        QCOMPARE(server.requests(u"/stream"_qs), 1);
    }

    void leavingBeforeThePauseNeverStarts()
    {
        const CameraSource camera = SettingsFixture::camera(u"First"_qs);
        SourceEditor* editor = edit(camera);
        QSignalSpy restarts(editor->header(), &SourceHeader::restarted);
        editor->hide(); // another page was chosen before the pause ended
        QVERIFY(!editor->header()->restartPending());
        // An editor shown at the same time starts after the pause; the hidden one never does.
        SourceEditor second(*m_fixture->env, camera.id, [] {});
        QSignalSpy secondRestarts(second.header(), &SourceHeader::restarted);
        second.show();
        QVERIFY(secondRestarts.wait(5000));
        QCOMPARE(restarts.size(), 0);
        QCOMPARE(editor->header()->stream().status(), StreamStatus::idle());
    }

    void livePreviewFromRealServers()
    {
        MJPEGServer server;
        QVERIFY(server.start());
        CameraSource camera = SettingsFixture::camera(u"Cam"_qs);
        camera.url.clear();
        SourceEditor* editor = edit(camera);
        SourceHeader* header = editor->header();

        // Typing a camera's address shows it live, with its size.
        QTest::keyClicks(editor->addressField(), server.urlText(u"/stream?frames=blue&count=0&fps=5"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Live · 1280×720"_qs, 10000);
        QCOMPARE(header->statusColor(), QColor(0x34, 0xc7, 0x59));

        // The same address as a snapshot camera: the kind changes, the picture follows.
        editor->addressField()->setText(server.urlText(u"/jpeg?frame=red"_qs));
        emit editor->addressField()->textEdited(editor->addressField()->text());
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::Snapshot));
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Live · 640×480"_qs, 10000);

        // A refusal is shown in red, with the crossed-out camera in the preview.
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::MJPEG));
        editor->addressField()->setText(server.urlText(u"/status?code=404"_qs));
        emit editor->addressField()->textEdited(editor->addressField()->text());
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Address not found (HTTP 404)."_qs, 10000);
        QCOMPARE(header->statusText()->palette().color(QPalette::WindowText), QColor(0xff, 0x3b, 0x30));
        auto* slash = header->preview()->findChild<QLabel*>(u"failedSymbol"_qs);
        QVERIFY(slash && slash->isVisibleTo(header->preview()));
    }

    // A camera just added has no address: the status line asks for one in the secondary colour,
    // and the preview waits for it instead of failing. Kinds without an address never ask.
    void emptyAddressAsksForIt_data()
    {
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<QString>("address");
        for (SourceKind kind : SourceKinds::allCases())
            QTest::newRow(qPrintable(SourceKinds::facts(kind).rawValue)) << kind << QString();
        QTest::newRow("blanks") << SourceKind::MJPEG << u"  "_qs;
    }
    void emptyAddressAsksForIt()
    {
        QFETCH(SourceKind, kind);
        QFETCH(QString, address);
        CameraSource camera = SettingsFixture::camera(u"New camera"_qs, kind);
        camera.url = address;
        SourceEditor* editor = edit(camera);
        SourceHeader* header = editor->header();
        QSignalSpy restarts(header, &SourceHeader::restarted);
        if (kind == SourceKind::Device) {
            QVERIFY(!header->awaitingAddress());
            QVERIFY(restarts.wait(5000));
            return;
        }
        QVERIFY(header->awaitingAddress());
        QCOMPARE(header->statusText()->text(), u"Enter the camera's address."_qs);
        QCOMPARE(header->statusText()->palette().color(QPalette::WindowText), QColor(0x6e, 0x6e, 0x73));
        QCOMPARE(header->statusColor(), QColor(0x8e, 0x8e, 0x93));
        QVERIFY(!restarts.wait(300)); // well past the pause
        QCOMPARE(header->stream().status(), StreamStatus::idle());

        // Typed, the address starts the preview; emptied again, the preview stops and asks.
        MJPEGServer server;
        QVERIFY(server.start());
        editor->addressField()->setText(server.urlText(u"/stream?frames=blue&count=0&fps=5"_qs));
        emit editor->addressField()->textEdited(editor->addressField()->text());
        QVERIFY(!header->awaitingAddress());
        QVERIFY(restarts.wait(5000));
        QVERIFY(header->stream().status() != StreamStatus::idle());
        editor->addressField()->clear();
        emit editor->addressField()->textEdited(QString());
        QCOMPARE(header->statusText()->text(), u"Enter the camera's address."_qs);
        QCOMPARE(header->stream().status(), StreamStatus::idle());
        QVERIFY(!header->restartPending());
    }

    // The preview says why an address of the wrong kind fails, under the status it keeps; for
    // single pictures one click makes the camera a snapshot camera, which then shows live.
    void hintUnderTheStatus()
    {
        MJPEGServer server;
        QVERIFY(server.start());
        CameraSource camera = SettingsFixture::camera(u"Printer"_qs);
        camera.url = server.urlText(u"/jpeg?frame=red"_qs);
        SourceEditor* editor = edit(camera);
        m_fixture->scope.services.durations.retryUnit = std::chrono::milliseconds(50);
        SourceHeader* header = editor->header();
        QTRY_VERIFY_WITH_TIMEOUT(header->hintText()->isVisible(), 10000);
        QCOMPARE(header->hintText()->text(),
                 u"This address sends single pictures: choose the Snapshot kind."_qs);
        QVERIFY(header->statusText()->text().startsWith(u"The stream closed."_qs) ||
                header->statusText()->text().startsWith(u"Live"_qs) ||
                header->statusText()->text() == u"Connecting…"_qs);
        QCOMPARE(header->hintAction()->text(), u"Switch to Snapshot (refreshing JPEG)"_qs);
        QVERIFY(header->hintAction()->isVisible());

        header->hintAction()->click();
        QCOMPARE(stored().kind, SourceKind::Snapshot);
        QCOMPARE(stored().url, camera.url);
        QVERIFY(!header->hintText()->isVisible());
        QCOMPARE(editor->kindPicker()->currentText(), SourceKinds::label(SourceKind::Snapshot));
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Live · 640×480"_qs, 10000);
        QCOMPARE(header->stream().hint(), std::nullopt);

        // A web page: the hint alone, nothing to switch to.
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::MJPEG));
        editor->addressField()->setText(server.urlText(u"/html"_qs));
        emit editor->addressField()->textEdited(editor->addressField()->text());
        QTRY_VERIFY_WITH_TIMEOUT(header->hintText()->isVisible(), 10000);
        QCOMPARE(header->hintText()->text(), u"This address sends a web page, not a video stream."_qs);
        QVERIFY(!header->hintAction()->isVisible());
        QVERIFY(header->statusText()->text().startsWith(u"The stream closed."_qs) ||
                header->statusText()->text() == u"Connecting…"_qs);
    }

    // A player camera's preview reads its video's size too, turned like the picture, at once.
    void playerPreviewShowsItsSize()
    {
        MediaServer media;
        QVERIFY(media.makeHLS(u"clip"_qs, {320, 180}, 30));
        QVERIFY(media.start());
        CameraSource camera = SettingsFixture::camera(u"Drive"_qs);
        camera.kind = SourceKind::Player;
        camera.url = media.urlText(u"/clip.m3u8"_qs);
        SourceEditor* editor = edit(camera);
        SourceHeader* header = editor->header();
        QSignalSpy restarts(header, &SourceHeader::restarted);
        QTRY_COMPARE_WITH_TIMEOUT(header->statusText()->text(), u"Live · 320×180"_qs, 20000);
        const qsizetype started = restarts.size();
        choose(editor->rotationPicker(), u"90° clockwise"_qs);
        QCOMPARE(header->statusText()->text(), u"Live · 180×320"_qs);
        QVERIFY(!header->restartPending());
        QCOMPARE(restarts.size(), started);
    }

    void statusLine()
    {
        SourceEditor* editor = edit(SettingsFixture::camera(u"Cam"_qs));
        SourceHeader* header = editor->header();
        StreamController& stream = header->stream();
        QCOMPARE(header->statusLine(), u"Connecting…"_qs); // idle, before the first start
        QCOMPARE(header->statusColor(), QColor(0xff, 0x95, 0x00));
        QCOMPARE(header->preview()->size(), QSize(208, 117));

        QSignalSpy restarts(header, &SourceHeader::restarted);
        QVERIFY(restarts.wait(5000));
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        stream.reporter(stream.generation()).deliver(picture);
        QCOMPARE(header->statusText()->text(), u"Live · 1280×720"_qs);
        QCOMPARE(header->statusColor(), QColor(0x34, 0xc7, 0x59));

        const QString message = u"Not authorized (HTTP 401). A token or username/password is needed."_qs;
        stream.reporter(stream.generation()).fail(message, false);
        QCOMPARE(header->statusText()->text(), message);
        QCOMPARE(header->statusText()->palette().color(QPalette::WindowText), QColor(0xff, 0x3b, 0x30));
        QCOMPARE(header->statusColor(), QColor(0xff, 0x3b, 0x30));
        QVERIFY(!header->preview()->grab().isNull());
    }

    // The status line counts down to the retry, as the popover does.
    void statusLineCountsDown()
    {
        CameraSource camera = SettingsFixture::camera(u"Cam"_qs);
        camera.url = u"not an address"_qs;
        SourceEditor* editor = edit(camera);
        m_fixture->scope.services.durations.retryUnit = std::chrono::milliseconds(100);
        SourceHeader* header = editor->header();
        StreamController& stream = header->stream();
        QSignalSpy restarts(header, &SourceHeader::restarted);
        QVERIFY(restarts.wait(5000));
        for (int i = 0; i < 5; ++i)
            stream.reporter(stream.generation()).fail(u"The stream closed."_qs, true);
        QCOMPARE(header->statusText()->text(), u"The stream closed. Retrying in 30 s\u2026"_qs);
        QTRY_COMPARE(header->statusText()->text(), u"The stream closed. Retrying in 28 s\u2026"_qs);
        QCOMPARE(stream.status().message, u"The stream closed. Retrying in 30 s\u2026"_qs);
    }

    // A failure over the last picture dims the preview's picture under its symbol.
    void previewDimsAFailedPicture()
    {
        SourceEditor* editor = edit(SettingsFixture::camera(u"Cam"_qs));
        SourceHeader* header = editor->header();
        StreamController& stream = header->stream();
        QSignalSpy restarts(header, &SourceHeader::restarted);
        QVERIFY(restarts.wait(5000));
        QImage white(1280, 720, QImage::Format_RGB32);
        white.fill(Qt::white);
        stream.reporter(stream.generation()).deliver(white);
        const auto corner = [&] {
            return header->preview()->grab().toImage().pixelColor(20, 20).lightness();
        };
        QVERIFY(corner() > 240);
        stream.reporter(stream.generation()).fail(u"The stream closed."_qs, true);
        QVERIFY(!stream.frame().isNull());
        QVERIFY2(corner() < 128, qPrintable(QString::number(corner())));
    }
};

QTEST_MAIN(TestSourceHeader)
#include "tst_sourceheader.moc"
