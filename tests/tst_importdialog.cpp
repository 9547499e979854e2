// "Import from Server…" in the settings window: the dialog the add menu opens, against local
// servers that answer as Home Assistant, Frigate and Moonraker do.

#include "ImportFixtures.h"
#include "ImportServer.h"
#include "SettingsWindowFixture.h"

#include "Views/Settings/ImportDialog.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTreeWidget>

namespace {

QJsonObject config(const char* text) { return QJsonDocument::fromJson(text).object(); }

// Each row: its check mark, name, kind and address as shown.
QStringList rows(QTreeWidget* list)
{
    QStringList result;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list->topLevelItem(row);
        result << QStringList{item->checkState(0) == Qt::Checked ? u"[x]"_qs : u"[ ]"_qs, item->text(0),
                              item->text(1), item->text(2)}
                      .join(u" | ");
    }
    return result;
}

} // namespace

class TestImportDialog : public SettingsWindowFixture {
    Q_OBJECT

    // Opens the dialog through the add menu, as the user does.
    ImportDialog* openDialog(SettingsView* view)
    {
        // The last one is gone once closed.
        if (!QTest::qWaitFor([view] { return !view->findChild<ImportDialog*>(); }, 5000))
            return nullptr;
        QMenu* menu = view->sidebar()->addButton()->menu();
        QAction* action = menu->findChild<QAction*>(u"importAction"_qs);
        if (!action || action->text() != u"Import from Server\u2026")
            return nullptr;
        action->trigger();
        return view->findChild<ImportDialog*>();
    }

    bool search(ImportDialog* dialog, const QString& address)
    {
        dialog->addressField()->setText(address);
        QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
        return QTest::qWaitFor([dialog] { return dialog->findButton()->isEnabled(); }, 30000);
    }

private slots:
    void cleanup() { tearDown(); }

    // The cameras found, checked but for one already in the list; "Import" adds the checked ones
    // at the end of the list and shows the first of them; passwords are never shown.
    void importsTheCheckedCameras()
    {
        ImportServer server(config(kMoonraker));
        QVERIFY(server.start());
        const QUrl base(server.baseText());
        const QString printer = u"http://pi:rasp@%1:%2"_qs.arg(base.host()).arg(base.port());
        CameraSource nozzle = SettingsFixture::camera(u"Mine"_qs);
        nozzle.url = printer + u"/webcam/?action=stream/"_qs; // the same camera, but for the slash
        const QList<CameraSource> stored{SettingsFixture::camera(u"Porch"_qs), nozzle};
        SettingsView* view = open(stored, stored[0].id);
        ImportDialog* dialog = openDialog(view);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(!dialog->importButton()->isEnabled());

        QVERIFY(search(dialog, printer));
        const QString shown = u"http://%1:%2"_qs.arg(base.host()).arg(base.port());
        QCOMPARE(
            rows(dialog->cameraList()),
            (QStringList{
                u"[ ] | Nozzle (already in Vistrel) | MJPEG stream (HTTP) | %1/webcam/?action=stream"_qs.arg(
                    shown),
                u"[x] | Bed | MJPEG stream (HTTP) | http://10.1.2.3:8080/stream"_qs,
                u"[x] | Chamber | HLS / video URL | %1/hls/stream.m3u8"_qs.arg(shown),
                u"[x] | IP rtsp | RTSP / other (ffmpeg) | rtsp://cam.local:554/live"_qs,
                u"[x] | IP http | HLS / video URL | http://cam.local/live.mp4"_qs,
                u"[x] | WebRTC | Snapshot (refreshing JPEG) | %1/webcam/?action=snapshot"_qs.arg(shown)}));
        QVERIFY(dialog->messageLabel()->text().contains(u"Moonraker lists 6 cameras."));
        QVERIFY(dialog->skippedLabel()->isVisible());
        QVERIFY(
            dialog->skippedLabel()->text().contains(u"IP ftp: its address is not an http or https address"));

        // Only Bed and WebRTC.
        for (int row : {2, 3, 4})
            dialog->cameraList()->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
        QVERIFY(dialog->importButton()->isEnabled());
        QTest::keyClick(dialog->cameraList(), Qt::Key_Return); // listed: Return imports
        QTRY_VERIFY(!view->findChild<ImportDialog*>());

        const QList<CameraSource>& sources = m_fixture->store->sources();
        QCOMPARE(sources.size(), 4);
        QCOMPARE(sources.mid(0, 2), stored);
        QCOMPARE(sources[2].name, u"Bed"_qs);
        QCOMPARE(sources[3].name, u"WebRTC"_qs);
        QCOMPARE(sources[3].kind, SourceKind::Snapshot);
        QCOMPARE(sources[3].url, printer + u"/webcam/?action=snapshot"_qs);
        QCOMPARE(view->page(), SettingsPage::camera(sources[2].id));
        QCOMPARE(view->editor()->id(), sources[2].id);
        QCOMPARE(highlighted(view->sidebar()), QStringList{canonicalText(sources[2].id)});
        QCOMPARE(m_fixture->reloaded().size(), 4);
    }

    // Home Assistant: the token field appears when the server asks for a token; the cameras
    // found with it get it in the keychain; a locked keychain is named and takes none.
    void homeAssistantToken()
    {
        ImportServer server(config(kHomeAssistant));
        QVERIFY(server.start());
        SettingsView* view = open(QList<CameraSource>{SettingsFixture::camera(u"Porch"_qs)});
        ImportDialog* dialog = openDialog(view);
        QVERIFY(dialog);
        QVERIFY(!dialog->tokenField()->isVisible());

        // Return in the address field finds the cameras.
        QTest::keyClicks(dialog->addressField(), server.baseText());
        QTest::keyClick(dialog->addressField(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([dialog] { return dialog->findButton()->isEnabled(); }, 30000));
        QVERIFY2(dialog->messageLabel()->text().contains(u"it needs a long-lived access token"),
                 qPrintable(dialog->messageLabel()->text()));
        QVERIFY(dialog->tokenField()->isVisible());
        QVERIFY(dialog->tokenField()->hasFocus());
        QCOMPARE(dialog->tokenField()->echoMode(), QLineEdit::Password);
        QVERIFY(!dialog->cameraList()->isVisible());

        QTest::keyClicks(dialog->tokenField(), u"wrong"_qs);
        QVERIFY(search(dialog, server.baseText()));
        QCOMPARE(dialog->messageLabel()->text(), u"Home Assistant refused the token."_qs);

        dialog->tokenField()->setText(u"  secret-token\n"_qs);
        QVERIFY(search(dialog, server.baseText()));
        QCOMPARE(rows(dialog->cameraList()),
                 (QStringList{u"[x] | camera.garage | Home Assistant camera | %1 camera.garage"_qs.arg(
                                  server.baseText()),
                              u"[x] | Front door | Home Assistant camera | %1 camera.front_door"_qs.arg(
                                  server.baseText())}));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        const QList<CameraSource> sources = m_fixture->store->sources();
        QCOMPARE(sources.size(), 3);
        for (const CameraSource& added : sources.mid(1)) {
            QCOMPARE(added.kind, SourceKind::HomeAssistant);
            QCOMPARE(m_fixture->keychain.get(canonicalText(added.id)), std::optional(u"secret-token"_qs));
        }

        // Locked: said before the import, and no token is written.
        m_fixture->backend->setLocked(true);
        const int writes = m_fixture->backend->adds + m_fixture->backend->updates;
        dialog = openDialog(view);
        QVERIFY(dialog);
        dialog->tokenField()->setText(u"secret-token"_qs); // shown again once the server asks
        QVERIFY(search(dialog, server.baseText()));
        QCOMPARE(rows(dialog->cameraList()).first().left(3), u"[ ]"_qs);
        QVERIFY(!dialog->importButton()->isEnabled());
        for (int row = 0; row < dialog->cameraList()->topLevelItemCount(); ++row)
            dialog->cameraList()->topLevelItem(row)->setCheckState(0,
                                                                   Qt::Checked); // a second copy, on purpose
        QVERIFY(dialog->skippedLabel()->text().contains(
            u"The keychain is locked, so these cameras are added without their token"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        QCOMPARE(m_fixture->store->sources().size(), 5);
        QCOMPARE(m_fixture->store->sources()[3].name, u"camera.garage 2"_qs);
        QCOMPARE(m_fixture->backend->adds + m_fixture->backend->updates, writes);
    }

    // Nothing to import: the reason in the dialog, nothing added; "Cancel" ends a search that
    // is still waiting on its server.
    void failuresAndCancel()
    {
        SettingsView* view = open(QList<CameraSource>{SettingsFixture::camera(u"Porch"_qs)});
        ImportDialog* dialog = openDialog(view);
        QVERIFY(dialog);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString address = u"127.0.0.1:%1"_qs.arg(closed.serverPort());
        closed.close();
        QVERIFY(search(dialog, address));
        QCOMPARE(dialog->messageLabel()->text(), u"The server could not be reached: Connection refused."_qs);
        QVERIFY(!dialog->cameraList()->isVisible());
        QVERIFY(!dialog->importButton()->isEnabled());

        QVERIFY(search(dialog, u"rtsp://camera.local/"_qs));
        QVERIFY(dialog->messageLabel()->text().startsWith(u"The address is not valid"));

        ImportServer hanging(
            config("{\"server\": \"frigate\", \"answers\": {\"/api/config\": {\"hang\": true}}}"));
        QVERIFY(hanging.start());
        dialog->addressField()->setText(hanging.baseText());
        QTest::mouseClick(dialog->findButton(), Qt::LeftButton);
        QVERIFY(!dialog->findButton()->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!view->findChild<ImportDialog*>());
        QCOMPARE(m_fixture->store->sources().size(), 1);
    }

    // Every control of the dialog has a name for assistive technology.
    void accessibleNames()
    {
        SettingsView* view = open(QList<CameraSource>{SettingsFixture::camera(u"Porch"_qs)});
        ImportDialog* dialog = openDialog(view);
        QVERIFY(dialog);
        const QList<QWidget*> controls = dialog->findChildren<QWidget*>();
        int named = 0;
        for (QWidget* widget : controls) {
            if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
                !qobject_cast<QTreeWidget*>(widget) && !qobject_cast<QLabel*>(widget))
                continue;
            if (qobject_cast<QLabel*>(widget) && widget->objectName().isEmpty())
                continue; // a form's row label or the introduction: plain text
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), widget->metaObject()->className());
            ++named;
        }
        QVERIFY(named >= 8);
    }
};

QTEST_MAIN(TestImportDialog)
#include "tst_importdialog.moc"
