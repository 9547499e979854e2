/*
 * Drives one SourceEditor through real widget input and checks what reaches the settings store and
 * the keychain. Most tests build a CameraSource, open it through the fixture's edit(), act on the
 * editor's widgets and read the result back with stored() or the keychain. Writes are checked
 * straight after the input, while the preview, the dialogs and the server list are polled with the
 * QTRY macros because they need the event loop. Two token tests build the fixture or the
 * environment by hand, as the state of the secret store must be settled before the editor exists.
 * Data-driven pairs cover the address hint and the arithmetic of the interval stepper.
 */
#include "EditorFixture.h"

// The camera editor's fields: what they write, their hints, the token, the device and entity pickers.
class TestSourceEditor : public EditorFixture {
    Q_OBJECT

private slots:
    // Qt Test runs this slot after each test function and after each data row, so one row's editor
    // and store do not leak into the next.
    void cleanup() { tearDown(); }

    // No check here waits or saves first: stored() is read right after the input, so the editor
    // has to write within the signal handler itself.
    void everyFieldIsWrittenAtOnce()
    {
        CameraSource camera = SettingsFixture::camera(u"Porch"_qs, SourceKind::MJPEG, std::nullopt);
        // The fixture gives a camera an address of its own, and typed text would be added to it.
        // Starting empty makes the stored address exactly what is typed below.
        camera.url.clear();
        // Another camera with a stored membership keeps the load from upgrading this one's.
        SourceEditor* editor = edit(camera, QString(), {SettingsFixture::camera(u"Other"_qs)});
        QVERIFY(editor->rowShown(u"Address"_qs));
        QVERIFY(!editor->rowShown(u"Refresh every"_qs));
        QCOMPARE(editor->addressField()->placeholderText(), u"http://…"_qs);
        QCOMPARE(editor->tokenField()->placeholderText(), u"Optional"_qs);
        QCOMPARE(editor->helpLabel()->text(), SourceKinds::help(SourceKind::MJPEG));

        QTest::keyClicks(editor->addressField(), u"http://cam"_qs);
        QCOMPARE(stored().url, u"http://cam"_qs); // every keystroke
        QTest::keyClicks(editor->addressField(), u".local/video "_qs);
        QCOMPARE(stored().url, u"http://cam.local/video "_qs); // stored as typed

        editor->mirrorSwitch()->click();
        QCOMPARE(stored().mirror, true);
        QVERIFY(!editor->gridSwitch()->isChecked()); // absent reads as off
        editor->gridSwitch()->click();
        QCOMPARE(stored().inGrid, std::optional(true));
        editor->gridSwitch()->click();
        QCOMPARE(stored().inGrid, std::optional(false)); // present, not absent

        // The keystrokes land behind the existing name, so "Porch" and " 2" give "Porch 2".
        QTest::keyClicks(editor->header()->nameField(), u" 2"_qs);
        QCOMPARE(stored().name, u"Porch 2"_qs);

        // Changing the kind keeps the address and shows the new kind's fields at once.
        QCOMPARE(itemTexts(editor->kindPicker()).size(), 6);
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::Snapshot));
        QCOMPARE(stored().kind, SourceKind::Snapshot);
        QCOMPARE(stored().url, u"http://cam.local/video "_qs);
        QVERIFY(editor->rowShown(u"Refresh every"_qs));
        QCOMPARE(editor->header()->kindLabel()->text(), SourceKinds::label(SourceKind::Snapshot));
        QCOMPARE(editor->header()->kindIcon()->kind(), SourceKind::Snapshot);
        // A device camera has no address or token row, but hiding the rows must not wipe the
        // address: it is still stored afterwards, so switching the kind back loses nothing.
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::Device));
        QVERIFY(!editor->rowShown(u"Address"_qs));
        QVERIFY(!editor->rowShown(u"Token"_qs));
        QCOMPARE(stored().url, u"http://cam.local/video "_qs);
    }

    void ffmpegPromptAndWarning()
    {
        SourceEditor* editor = edit(SettingsFixture::camera(u"Gate"_qs, SourceKind::MJPEG));
        // With no candidate paths ffmpeg counts as missing. The warning still has to stay away
        // while the kind is MJPEG, and appear once FFmpeg is chosen.
        m_fixture->scope.services.ffmpegCandidates.clear();
        QVERIFY(!editor->ffmpegWarningShown());
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::FFmpeg));
        QCOMPARE(editor->addressField()->placeholderText(), u"rtsp://…"_qs);
        QVERIFY(editor->ffmpegWarningShown());
        QCOMPARE(editor->ffmpegWarning()->text(),
                 u"ffmpeg is not installed: install it with your package manager"_qs);
        QCOMPARE(editor->addressField()->text(), u"http://127.0.0.1:9/Gate"_qs);
        // Putting the candidates back stands for ffmpeg being found again; the editor is told to
        // look through refresh(). This step needs an ffmpeg on the machine that runs the test.
        m_fixture->scope.services.ffmpegCandidates = FFmpeg::candidates();
        editor->refresh();
        QVERIFY(!editor->ffmpegWarningShown());
    }

    // An address typed without its scheme gets a hint under the field, in the words of its kind;
    // the camera's status keeps its own text.
    void addressHint_data()
    {
        // An empty hint means that none may show, and the row then ends early. An empty status
        // beside a hint means that the header's status is not compared for that row.
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("status");
        const QString web = u"Addresses start with http:// or https://"_qs;
        const QString ffmpeg = u"Addresses start with rtsp://, http:// or another scheme ffmpeg reads"_qs;
        const QString invalid = u"The address is not valid."_qs;
        // A URL parser takes "localhost" before the colon for a scheme, so a check for just any
        // scheme would let this address pass without a hint.
        QTest::newRow("host and port") << SourceKind::MJPEG << u"localhost:8080/stream"_qs << web << invalid;
        QTest::newRow("IP address") << SourceKind::MJPEG << u"192.168.1.20/video"_qs << web << invalid;
        // The scheme is there but one slash is missing, so looking for "http:" alone would not be
        // enough.
        QTest::newRow("one slash") << SourceKind::MJPEG << u"http:/cam.local/video"_qs << web << invalid;
        QTest::newRow("snapshot") << SourceKind::Snapshot << u"printer.local/webcam/?action=snapshot"_qs
                                  << web << invalid;
        QTest::newRow("HLS") << SourceKind::Player << u"server.local:1984/api/stream.m3u8"_qs << web
                             << QString();
        QTest::newRow("Home Assistant")
            << SourceKind::HomeAssistant << u"homeassistant.local:8123"_qs << web << QString();
        QTest::newRow("ffmpeg") << SourceKind::FFmpeg << u"192.168.1.20:554/stream1"_qs << ffmpeg
                                << QString();
        QTest::newRow("http") << SourceKind::MJPEG << u"http://localhost:8080/stream"_qs << QString()
                              << QString();
        // Blanks around the address and the case of the scheme must not bring up the hint.
        QTest::newRow("upper-case scheme, blanks")
            << SourceKind::Snapshot << u"  HTTPS://cam/snap.jpg "_qs << QString() << QString();
        QTest::newRow("rtsp") << SourceKind::FFmpeg << u"rtsp://192.168.1.20:554/stream1"_qs << QString()
                              << QString();
        // A plain path has no scheme at all, yet ffmpeg can open it, so this kind must not ask for
        // one.
        QTest::newRow("a file ffmpeg reads")
            << SourceKind::FFmpeg << u"/srv/cameras/yard.mp4"_qs << QString() << QString();
        // Blanks count as an empty field, not as an address without a scheme.
        QTest::newRow("blanks only") << SourceKind::MJPEG << u"   "_qs << QString() << QString();
    }
    void addressHint()
    {
        QFETCH(SourceKind, kind);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(QString, status);
        CameraSource camera = SettingsFixture::camera(u"Cam"_qs, kind);
        camera.url.clear();
        SourceEditor* editor = edit(camera);
        QLineEdit* field = editor->addressField();
        QLabel* label = editor->addressHint();
        QVERIFY(!label->isVisible());
        QTest::keyClicks(field, typed);
        // isVisible() is true only if the parents are shown as well, so this comparison relies on
        // edit() having shown the editor.
        QCOMPARE(label->isVisible(), !hint.isEmpty());
        if (hint.isEmpty())
            return;
        QCOMPARE(label->text(), hint);
        // The hint is also the field's accessible description, so a screen reader can give it
        // along with the field.
        QCOMPARE(field->accessibleDescription(), hint);
        // Right under the field, from its left edge.
        QCOMPARE(label->geometry().left(), field->geometry().left());
        QVERIFY(label->geometry().top() > field->geometry().bottom());
        // QRect::bottom() is top + height - 1, so a label touching the field would give a
        // difference of 1. Up to 12 pixels leaves room for the layout's spacing but not for
        // another row in between.
        QVERIFY(label->geometry().top() - field->geometry().bottom() <= 12);
        // The failure comes from the preview, which starts after a pause, so the status is polled
        // where the hint was checked at once.
        if (!status.isEmpty())
            QTRY_COMPARE(editor->header()->stream().status(), StreamStatus::failed(status));

        // The scheme typed in front: the hint goes.
        field->setCursorPosition(0);
        QTest::keyClicks(field, u"http://"_qs);
        QVERIFY(!label->isVisible());
    }

    // The hint speaks of what the chosen kind reads.
    void addressHintFollowsTheKind()
    {
        // The address is in the camera before the editor opens, so the hint has to come from
        // loading it and not just from typing.
        CameraSource camera = SettingsFixture::camera(u"Cam"_qs);
        camera.url = u"localhost:8080/stream"_qs;
        SourceEditor* editor = edit(camera);
        QCOMPARE(editor->addressHint()->text(), u"Addresses start with http:// or https://"_qs);
        QVERIFY(editor->addressHint()->isVisible());
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::FFmpeg));
        QCOMPARE(editor->addressHint()->text(),
                 u"Addresses start with rtsp://, http:// or another scheme ffmpeg reads"_qs);
        QVERIFY(editor->addressHint()->isVisible());
        // The stored address still lacks its scheme, but a device has no address row, so the hint
        // must go with it.
        choose(editor->kindPicker(), SourceKinds::label(SourceKind::Device));
        QVERIFY(!editor->addressHint()->isVisible());
    }

    void token()
    {
        const CameraSource camera = SettingsFixture::camera(u"Yard"_qs);
        SourceEditor* editor = edit(camera, u"stored-token"_qs);
        const QString account = canonicalText(camera.id);
        const int writes =
            m_fixture->backend->adds + m_fixture->backend->updates + m_fixture->backend->removes;
        QCOMPARE(editor->tokenField()->text(), u"stored-token"_qs);
        QCOMPARE(editor->tokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(m_fixture->backend->adds + m_fixture->backend->updates + m_fixture->backend->removes,
                 writes);

        // Clearing the field removes the keychain entry: get() gives nullopt, not an empty string.
        editor->tokenField()->clear();
        QCOMPARE(m_fixture->keychain.get(account), std::nullopt);
        QTest::keyClicks(editor->tokenField(), u"  abc\t"_qs);
        QCOMPARE(m_fixture->keychain.get(account), std::optional<QString>(u"abc"_qs));
        // setText() emits textChanged but not textEdited, so this also covers text that arrives
        // without keystrokes. Blanks and line breaks at both ends are trimmed before storing.
        editor->tokenField()->setText(u"\n new-token \n"_qs); // pasted with line breaks
        QCOMPARE(m_fixture->keychain.get(account), std::optional<QString>(u"new-token"_qs));
        // Blanks trim to nothing and are treated like a cleared field, so the entry is deleted and
        // not overwritten with an empty token.
        editor->tokenField()->setText(u"   "_qs);
        QCOMPARE(m_fixture->keychain.get(account), std::nullopt);
        // indexOf() gives -1 when the text is absent. The token "abc" was stored a few steps
        // earlier and must not have reached the camera list in the settings.
        QVERIFY(m_fixture->temp.settings().value(SettingsKey::sources).toByteArray().indexOf("abc") < 0);
    }

    // A token that was locked when the editor opened fills the field once the keyring is
    // unlocked, without being written back.
    void lockedTokenShowsOnceUnlocked()
    {
        const CameraSource camera = SettingsFixture::camera(u"Yard"_qs);
        m_fixture = std::make_unique<SettingsFixture>(QList<CameraSource>{camera});
        // The order matters: the token is stored while the keychain is open, then the backend is
        // locked, and the editor is built last so that its first read meets a locked keychain.
        m_fixture->keychain.set(u"stored-token"_qs, canonicalText(camera.id));
        MemoryKeychain& backend = *m_fixture->backend;
        backend.setLocked(true);
        m_editor = std::make_unique<SourceEditor>(*m_fixture->env, camera.id, [] {});
        QCOMPARE(m_editor->tokenField()->text(), QString());

        // Adds, updates and removes are summed so that a write of whatever sort shows. The base is
        // taken before unlocking, because filling the field changes its text and could otherwise
        // echo back as an update.
        const int writes = backend.adds + backend.updates + backend.removes;
        backend.setLocked(false);
        // There is no wait here: the field has to be filled by the time setLocked(false) returns.
        QCOMPARE(m_editor->tokenField()->text(), u"stored-token"_qs);
        QCOMPARE(backend.adds + backend.updates + backend.removes, writes);
    }

    // Runs the token field against the session's Secret Service over D-Bus instead of the
    // in-memory backend. Without a session bus the test is skipped, not failed.
    void tokenInSecretService()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus: run through tests/run-with-services.sh");
        const CameraSource camera = SettingsFixture::camera(u"Real"_qs);
        m_fixture = std::make_unique<SettingsFixture>(QList<CameraSource>{camera});
        // Declared before the environment and both editors, so it is destroyed after them.
        Keychain secrets(std::make_shared<SecretServiceKeychain>());
        SettingsEnvironment env{*m_fixture->store, secrets, m_fixture->temp.settings(),
                                m_fixture->scope.services, m_fixture->loginItem()};
        const QString account = canonicalText(camera.id);
        {
            // The inner scope destroys this editor before the next one opens, so the token read
            // back below cannot come from a live widget.
            SourceEditor editor(env, camera.id, [] {});
            editor.tokenField()->setText(u" long-lived \n"_qs);
            QCOMPARE(secrets.get(account), std::optional<QString>(u"long-lived"_qs));
        }
        // A new editor for the camera reads it back, and clearing the field deletes it.
        SourceEditor again(env, camera.id, [] {});
        QCOMPARE(again.tokenField()->text(), u"long-lived"_qs);
        // Clearing the field also takes the test's entry out of the real service again.
        again.tokenField()->clear();
        QCOMPARE(secrets.get(account), std::nullopt);
    }

    void devicePicker()
    {
        QList<CaptureDevice> attached{{u"usb-1"_qs, u"USB Camera"_qs}, {u"int-0"_qs, u"Integrated"_qs}};
        // Both lambdas capture the list by reference, so changing it later alters what the next
        // listing returns, like plugging a device in or out.
        m_devices = {[&] { return attached; }, [&] { return std::optional(attached.first()); }};
        CameraSource camera = SettingsFixture::camera(u"Desk"_qs, SourceKind::Device);
        camera.deviceID = u"gone-7"_qs;
        SourceEditor* editor = edit(camera);
        QComboBox* picker = editor->devicePicker();
        // The stored id "gone-7" matches no attached device, so it gets an entry of its own at the
        // end and stays selected. Opening the editor must not quietly move the camera to another
        // device.
        QCOMPARE(itemTexts(picker), (QStringList{u"Default"_qs, u"---"_qs, u"USB Camera"_qs, u"Integrated"_qs,
                                                 u"Not connected"_qs}));
        QCOMPARE(picker->currentText(), u"Not connected"_qs);
        QVERIFY(!editor->rowShown(u"Address"_qs));

        choose(picker, u"Integrated"_qs);
        QCOMPARE(stored().deviceID, u"int-0"_qs);
        // Five entries become four: "Default", the separator and the two attached devices.
        QCOMPARE(itemTexts(picker).size(), 4); // "Not connected" has gone
        choose(picker, u"Default"_qs);
        // "Default" is stored as an empty id, not as the id of the device that is the default at
        // the moment.
        QCOMPARE(stored().deviceID, QString());

        // Devices plugged in later show after a refresh; with none, only "Default" is offered.
        attached.append({u"cont-2"_qs, u"Phone"_qs});
        // The phone is attached but not yet listed: the picker keeps its four entries until the
        // refresh button is clicked.
        QCOMPARE(itemTexts(picker).size(), 4);
        editor->deviceRefreshButton()->click();
        QVERIFY(itemTexts(picker).contains(u"Phone"_qs));
        attached.clear();
        editor->deviceRefreshButton()->click();
        // The separator goes as well when there is nothing below it.
        QCOMPARE(itemTexts(picker), QStringList{u"Default"_qs});
    }

    void intervalStepper()
    {
        CameraSource camera = SettingsFixture::camera(u"Printer"_qs, SourceKind::Snapshot);
        camera.interval = 1;
        SourceEditor* editor = edit(camera);
        QCOMPARE(editor->intervalLabel()->text(), u"1 s"_qs);
        // One step is half a second and the range runs from 0.5 to 60, so 1 becomes 0.5, and the
        // button is disabled at that end.
        editor->intervalStepper()->down()->click();
        QCOMPARE(stored().interval, 0.5);
        QCOMPARE(editor->intervalLabel()->text(), u"0.5 s"_qs);
        QVERIFY(!editor->intervalStepper()->down()->isEnabled());
        editor->intervalStepper()->down()->click(); // disabled: nothing happens
        QCOMPARE(stored().interval, 0.5);
        // Three steps from 0.5 go through 1 and 1.5 to 2. Whole seconds are shown without a
        // decimal, as "2 s".
        editor->intervalStepper()->up()->click();
        editor->intervalStepper()->up()->click();
        editor->intervalStepper()->up()->click();
        QCOMPARE(editor->intervalLabel()->text(), u"2 s"_qs);

        // The store is changed behind the open editor, and the next click has to start from the
        // new value: 59.7 + 0.5 = 60.2, which is capped at 60.
        camera.interval = 59.7;
        m_fixture->store->update(camera);
        editor->intervalStepper()->up()->click();
        QCOMPARE(stored().interval, 60.0);
        QVERIFY(!editor->intervalStepper()->up()->isEnabled());
        QCOMPARE(editor->intervalLabel()->text(), u"60 s"_qs);

        // The value keeps its width as it steps, whatever font the desktop gives: every label of
        // as many characters takes the same room as it is drawn.
        camera.interval = 0.5;
        m_fixture->store->update(camera);
        QMap<qsizetype, QSet<int>> widths; // by the text's length
        // The label is measured before the click, so the loop sees 0.5 to 20 and leaves the value
        // at 0.5 + 40 × 0.5 = 20.5. That range yields whole and half seconds with one and two
        // digits.
        for (int step = 0; step < 40; ++step) {
            const QLabel* label = editor->intervalLabel();
            widths[label->text().size()].insert(QFontMetrics(label->font()).horizontalAdvance(label->text()));
            editor->intervalStepper()->up()->click();
        }
        QCOMPARE(editor->intervalLabel()->text(), u"20.5 s"_qs);
        QCOMPARE(widths.keys(), (QList<qsizetype>{3, 4, 5, 6})); // "1 s", "10 s", "0.5 s", "10.5 s"
        // One width per text length means that the label's digits are equally wide; with
        // proportional digits "11 s" and "20 s" would differ and the set would hold more than one
        // width.
        for (auto it = widths.cbegin(); it != widths.cend(); ++it)
            QVERIFY2(it->size() == 1,
                     qPrintable(u"%1 widths for %2 characters"_qs.arg(it->size()).arg(it.key())));
    }

    // A value off the half-second grid (typed into the settings file, or from an older version)
    // steps by half a second from where it is.
    void intervalStepsFromWhereItIs_data()
    {
        QTest::addColumn<double>("interval");
        QTest::addColumn<int>("steps"); // up when positive
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("label");
        QTest::newRow("up") << 2.3 << 1 << 2.8 << u"2.8 s"_qs;
        QTest::newRow("down") << 2.3 << -1 << 1.8 << u"1.8 s"_qs;
        // Doubles are spaced twice as widely from 2 upwards as just below it, so this sum may be
        // rounded on its way across; the label must still read 2.3.
        QTest::newRow("up across a power of two") << 1.8 << 1 << 2.3 << u"2.3 s"_qs;
        // 0.7 + 12 × 0.5 = 6.7: repeated steps must neither drift nor snap to the half-second
        // grid.
        QTest::newRow("many steps") << 0.7 << 12 << 6.7 << u"6.7 s"_qs;
        // 0.7 - 0.5 = 0.2 lies below the range and is raised to 0.5.
        QTest::newRow("stops at the bottom") << 0.7 << -1 << 0.5 << u"0.5 s"_qs;
        QTest::newRow("stops at the top") << 59.8 << 1 << 60.0 << u"60 s"_qs;
        // 100 - 0.5 = 99.5 is still too high, so a single step down lands on 60.
        QTest::newRow("above the range steps into it") << 100.0 << -1 << 60.0 << u"60 s"_qs;
    }
    void intervalStepsFromWhereItIs()
    {
        QFETCH(double, interval);
        QFETCH(int, steps);
        QFETCH(double, expected);
        QFETCH(QString, label);
        CameraSource camera = SettingsFixture::camera(u"Printer"_qs, SourceKind::Snapshot);
        camera.interval = interval;
        SourceEditor* editor = edit(camera);
        // The sign of steps picks the button and its size gives the number of clicks.
        for (int i = 0; i < std::abs(steps); ++i)
            (steps > 0 ? editor->intervalStepper()->up() : editor->intervalStepper()->down())->click();
        // QCOMPARE compares doubles with a small relative tolerance, so a rounding error in the
        // last digits passes here; the label is compared exactly.
        QCOMPARE(stored().interval, expected);
        QCOMPARE(editor->intervalLabel()->text(), label);
    }

    void deleteDialog()
    {
        const CameraSource camera = SettingsFixture::camera(u"Shed"_qs);
        SourceEditor* editor = edit(camera, u"tok"_qs);
        editor->deleteButton()->click();
        // The dialog can be fetched right after the click, so opening it must not block in an
        // event loop of its own.
        QMessageBox* dialog = editor->deleteDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->text(), u"Delete \"Shed\"?"_qs);
        QCOMPARE(dialog->informativeText(), u"Its settings and saved token are removed."_qs);
        dialog->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!editor->deleteDialog());
        // Gives a delete action that was queued by mistake the chance to run before the counter is
        // compared with 0.
        QCoreApplication::processEvents();
        QCOMPARE(m_deletes, 0);
        QVERIFY(m_fixture->store->find(camera.id));
        QCOMPARE(m_fixture->keychain.get(canonicalText(camera.id)), std::optional<QString>(u"tok"_qs));

        // Confirming runs the delete action once.
        editor->deleteButton()->click();
        // The second click is given a new dialog, as the editor dropped the first one after
        // Cancel; the earlier pointer must not be used again.
        QTRY_VERIFY(editor->deleteDialog() && editor->deleteDialog()->isVisible());
        // The button is looked up by its object name, so renaming "confirmDelete" in the editor
        // would make findChild() return null here.
        editor->deleteDialog()->findChild<QPushButton*>(u"confirmDelete"_qs)->click();
        QTRY_COMPARE(m_deletes, 1);
    }

    void homeAssistantList()
    {
        FakeHomeAssistant server;
        // The light is there to be filtered out, and the cameras come in the order Porch, Driveway
        // so that the sorting by name shows.
        server.states = {FakeHomeAssistant::otherState(u"light.porch"_qs, u"Porch light"_qs, u"on"_qs),
                         FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"Porch"_qs),
                         FakeHomeAssistant::cameraState(u"camera.drive"_qs, u"Driveway"_qs)};
        CameraSource camera = SettingsFixture::camera(u"HA"_qs, SourceKind::HomeAssistant);
        // The address ends in a slash, so building the request from it has to cope with one.
        camera.url = server.base().toString() + u"/"_qs;
        // The server does not know this entity, so the picker must keep it as an extra entry
        // instead of dropping the user's choice.
        camera.entity = u"camera.old_garage"_qs;

        // A stored token loads the list as soon as the editor is shown.
        SourceEditor* editor = edit(camera, u"secret-token"_qs);
        QCOMPARE(editor->tokenField()->placeholderText(), u"Long-lived access token"_qs);
        QCOMPARE(editor->addressField()->placeholderText(), u"http://homeassistant.local:8123"_qs);
        QCOMPARE(itemTexts(editor->entityPicker()), (QStringList{u"Choose…"_qs, u"camera.old_garage"_qs}));
        QTRY_COMPARE(editor->haMessageLabel()->text(), u"Loading…"_qs);
        // The light is missing, the cameras are sorted by name, and the stored entity that the
        // server did not list comes last under its raw id.
        QTRY_COMPARE(itemTexts(editor->entityPicker()),
                     (QStringList{u"Choose…"_qs, u"Driveway"_qs, u"Porch"_qs, u"camera.old_garage"_qs}));
        QVERIFY(editor->haMessageLabel()->isHidden());
        QCOMPARE(editor->entityPicker()->currentText(), u"camera.old_garage"_qs); // stays selected

        choose(editor->entityPicker(), u"Porch"_qs);
        QCOMPARE(stored().entity, std::optional<QString>(u"camera.porch"_qs));
        choose(editor->entityPicker(), u"Choose…"_qs);
        QCOMPARE(stored().entity, std::optional<QString>(QString())); // present and empty

        // A wrong token: the server's refusal in the row, the list kept.
        editor->tokenField()->setText(u"wrong"_qs);
        editor->entityRefreshButton()->click();
        QTRY_COMPARE(editor->haMessageLabel()->text(),
                     u"Not authorized (HTTP 401). A token or username/password is needed."_qs);
        // "Choose…", "Driveway" and "Porch" remain. The old garage left the list once another
        // entry was chosen, and the failed load removed nothing.
        QCOMPARE(itemTexts(editor->entityPicker()).size(), 3);

        // A server without cameras.
        server.states = {FakeHomeAssistant::otherState(u"sensor.t"_qs, u"T"_qs, u"20"_qs)};
        editor->tokenField()->setText(u" secret-token "_qs); // as pasted: sent as stored, trimmed
        editor->entityRefreshButton()->click();
        QTRY_COMPARE(editor->haMessageLabel()->text(), u"No cameras found"_qs);
        QCOMPARE(server.requests.last().authorization, QByteArray("Bearer secret-token"));
        // A successful answer without cameras does empty the list, unlike the refusal above.
        QCOMPARE(itemTexts(editor->entityPicker()), QStringList{u"Choose…"_qs});
    }

    void homeAssistantMessages()
    {
        CameraSource camera = SettingsFixture::camera(u"HA"_qs, SourceKind::HomeAssistant);
        camera.url.clear();
        SourceEditor* editor = edit(camera);
        // Nothing is loaded without a token, and the row stays quiet until asked.
        QVERIFY(editor->haMessageLabel()->isHidden());
        editor->entityRefreshButton()->click();
        // The messages are compared without waiting, since a missing address or token is found
        // before a request is made. The address is asked for first when both are missing.
        QCOMPARE(editor->haMessageLabel()->text(), u"Enter the address first"_qs); // before the token
        QTest::keyClicks(editor->addressField(), u"http://homeassistant.local:8123"_qs);
        editor->entityRefreshButton()->click();
        QCOMPARE(editor->haMessageLabel()->text(), u"Paste the token first"_qs);
        QVERIFY(!editor->haMessageLabel()->isHidden());
    }
};

// Supplies main() with an application object and runs the private slots. The moc output is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSourceEditor)
#include "tst_sourceeditor.moc"
