#include "SettingsWindowFixture.h"

// The window: its first page, tab order and saved geometry.
class TestSettingsWindow : public SettingsWindowFixture {
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }

    void firstPage_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("selected"); // -1: nothing stored, -2: an id of no camera
        QTest::addColumn<int>("expected"); // -1: General
        QTest::newRow("empty list") << 0 << -1 << -1;
        QTest::newRow("stored selection") << 3 << 1 << 1;
        QTest::newRow("invalid selection") << 3 << -2 << 0;
        QTest::newRow("nothing selected") << 2 << -1 << 0;
    }
    void firstPage()
    {
        QFETCH(int, cameras);
        QFETCH(int, selected);
        QFETCH(int, expected);
        const QList<CameraSource> list = SettingsFixture::cameras(cameras);
        const std::optional<QUuid> selection = selected >= 0    ? std::optional(list[selected].id)
                                               : selected == -2 ? std::optional(QUuid::createUuid())
                                                                : std::nullopt;
        SettingsView* view = open(list, selection);
        if (expected < 0) {
            QCOMPARE(view->page(), SettingsPage::general());
            QVERIFY(view->generalPage());
            QCOMPARE(highlighted(view->sidebar()), QStringList{u"General"_qs});
            QCOMPARE(m_window->windowTitle(), u"General"_qs);
        } else {
            QCOMPARE(view->page(), SettingsPage::camera(list[expected].id));
            QVERIFY(view->editor());
            QCOMPARE(view->editor()->id(), list[expected].id);
            QCOMPARE(highlighted(view->sidebar()), QStringList{canonicalText(list[expected].id)});
            QCOMPARE(m_window->windowTitle(), list[expected].name);
        }
        // Reopening a hidden window keeps its page.
        const auto page = view->page();
        m_window->close();
        QVERIFY(!m_window->isVisible());
        m_window->show();
        QCOMPARE(view->page(), page);
    }

    // Tab visits only stops that show they have the keyboard, in the order of the page.
    void tabOrderFollowsThePage()
    {
        SettingsView* view = open(SettingsFixture::cameras(2));
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        SidebarList* list = view->sidebar()->list();
        SourceEditor* editor = view->editor();
        QVERIFY(editor);
        list->setFocus();
        QList<QWidget*> stops{list};
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == list)
                break;
            stops.append(QApplication::focusWidget());
        }
        QList<QWidget*> expected;
        expected << list << view->sidebar()->addButton() << view->sidebar()->deleteButton()
                 << editor->header()->nameField() << editor->kindPicker() << editor->addressField()
                 << editor->tokenField() << editor->mirrorSwitch() << editor->flipSwitch()
                 << editor->rotationPicker() << editor->gridSwitch() << editor->deleteButton();
        QCOMPARE(stops, expected);

        // The list shows that it has the keyboard around its current row.
        const QRect row = list->visualItemRect(list->currentItem());
        const QImage focused = list->viewport()->grab(row.adjusted(-4, -4, 4, 4)).toImage();
        editor->addressField()->setFocus();
        QVERIFY(!list->hasFocus());
        const QImage unfocused = list->viewport()->grab(row.adjusted(-4, -4, 4, 4)).toImage();
        QVERIFY(focused != unfocused);
    }

    // Escape closes an open drop-down or menu only; with none open it closes the window, wherever
    // the keyboard is.
    void escapeClosesTheOpenListFirst()
    {
        // A local camera: its editor has both pickers, the kind's and the camera's.
        SettingsView* view = open(QList{SettingsFixture::camera(u"Desk"_qs, SourceKind::Device)});
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        SourceEditor* editor = view->editor();
        const auto escape = [] {
            QWidget* target = QApplication::activePopupWidget();
            if (!target)
                target = QApplication::focusWidget();
            QVERIFY(target);
            QTest::keyClick(target, Qt::Key_Escape);
        };
        for (QComboBox* picker : {editor->kindPicker(), editor->devicePicker()}) {
            picker->setFocus();
            picker->showPopup();
            QTRY_VERIFY(QApplication::activePopupWidget());
            escape();
            QTRY_VERIFY(!QApplication::activePopupWidget());
            QVERIFY(m_window->isVisible());
        }
        view->sidebar()->showAddMenu();
        QTRY_VERIFY(QApplication::activePopupWidget());
        escape();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(m_window->isVisible());

        for (QWidget* focus :
             {static_cast<QWidget*>(editor->kindPicker()), static_cast<QWidget*>(editor->addressField()),
              static_cast<QWidget*>(view->sidebar()->list())}) {
            m_window->show();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
            focus->setFocus();
            escape();
            QVERIFY2(!m_window->isVisible(), focus->metaObject()->className());
        }
    }

    void geometryRestored()
    {
        open(SettingsFixture::cameras(1));
        QCOMPARE(m_window->size(), QSize(820, 580));
        QVERIFY(m_window->minimumSizeHint().width() >= 760);
        m_window->setGeometry(QRect(QPoint(40, 50), QSize(900, 640)));
        QPointer<SettingsWindow> window(m_window.get());
        // Hides, keeps the window, and accepts the close: a refused close stops the application's quit.
        QVERIFY(m_window->close());
        QVERIFY(window);
        QVERIFY(!m_window->isVisible());

        SettingsWindow again(*m_fixture->env);
        QCOMPARE(again.size(), QSize(900, 640));
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
