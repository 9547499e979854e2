#include "SettingsWindowFixture.h"

// The General page: its size and the open-at-login switch.
class TestGeneralPage : public SettingsWindowFixture {
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }

    void generalPageSize()
    {
        SettingsView* view = open(QList<CameraSource>{});
        GeneralPage* page = view->generalPage();
        QVERIFY(page);
        QCOMPARE(page->versionLabel()->text(), u"Version " VISTREL_VERSION ""_qs);
        const QList<QAbstractButton*> segments = page->sizeSegments();
        QStringList titles;
        QList<bool> checked;
        for (QAbstractButton* button : segments) {
            titles << button->text();
            checked << button->isChecked();
        }
        QCOMPARE(titles, (QStringList{u"Small"_qs, u"Medium"_qs, u"Large"_qs, u"Extra Large"_qs}));
        QCOMPARE(checked, (QList<bool>{false, true, false, false})); // nothing stored: 400

        QSignalSpy followed(m_window.get(), &SettingsWindow::popoverWidthChanged);
        segments[3]->click();
        QCOMPARE(Settings(m_fixture->temp.path()).value(SettingsKey::popoverWidth).toDouble(), 720.0);
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed.first().first().toDouble(), 720.0);
        QVERIFY(segments[3]->isChecked());
        QVERIFY(!segments[1]->isChecked());

        // A stored width that is none of the four leaves every segment off.
        m_fixture->temp.settings().setValue(SettingsKey::popoverWidth, 500.0);
        GeneralPage odd(*m_fixture->env);
        for (QAbstractButton* button : odd.sizeSegments())
            QVERIFY(!button->isChecked());
    }

    void openAtLogin()
    {
        SettingsView* view = open(QList<CameraSource>{});
        GeneralPage* page = view->generalPage();
        const LoginItem item = m_fixture->loginItem();
        QVERIFY(!page->loginSwitch()->isChecked());
        page->loginSwitch()->click();
        QVERIFY(QFile::exists(item.filePath()));
        QVERIFY(item.isEnabled());
        QVERIFY(page->loginError()->isHidden());

        // An entry approved elsewhere shows as on the next time the page is built.
        view->setPage(SettingsPage::camera(QUuid::createUuid()));
        view->setPage(SettingsPage::general());
        page = view->generalPage();
        QVERIFY(page->loginSwitch()->isChecked());
        page->loginSwitch()->click();
        QVERIFY(!QFile::exists(item.filePath()));
        QVERIFY(page->loginError()->isHidden());
    }

    void refusedLogin()
    {
        SettingsView* view = open(QList<CameraSource>{});
        // The autostart folder cannot be made: a file is in its place.
        QFile blocker(m_fixture->config.filePath(u"autostart"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        GeneralPage* page = view->generalPage();
        page->loginSwitch()->click();
        QVERIFY(page->loginSwitch()->isChecked()); // stays where the user put it
        QVERIFY(!page->loginError()->isHidden());
        QVERIFY(!page->loginError()->text().isEmpty());
        QCOMPARE(page->loginError()->palette().color(QPalette::WindowText), QColor(0xff, 0x3b, 0x30));
        // Switching off succeeds (there is nothing to remove) and clears the message.
        page->loginSwitch()->click();
        QVERIFY(page->loginError()->isHidden());
    }
};

QTEST_MAIN(TestGeneralPage)
#include "tst_generalpage.moc"
