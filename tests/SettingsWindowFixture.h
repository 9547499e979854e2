#pragma once

// What the tests of the settings window's views share: a window over a settings fixture, opened on
// a stored camera list, and helpers that read the sidebar. Each test program derives its test
// class from SettingsWindowFixture and calls tearDown() from its cleanup().

#include "ComparedViewTypes.h"
#include "SettingsFixture.h"
#include "Views/Settings/GeneralPage.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/Settings/Sidebar.h"
#include "Views/Settings/SidebarList.h"
#include "Views/Settings/SourceEditor.h"
#include "Views/Settings/SourceHeader.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

inline QString emptyText(QWidget* detail)
{
    auto* label = detail->findChild<QLabel*>(u"emptyDescription"_qs);
    return label ? label->text() : QString();
}

// The highlighted rows of the sidebar: "General", or a camera's id.
inline QStringList highlighted(Sidebar* sidebar)
{
    QStringList rows;
    for (const QListWidgetItem* item : sidebar->list()->selectedItems()) {
        if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::GeneralRow)
            rows << u"General"_qs;
        else
            rows << canonicalText(item->data(SidebarList::IDRole).toUuid());
    }
    return rows;
}

inline QList<QUuid> ids(const QList<CameraSource>& list)
{
    QList<QUuid> result;
    for (const CameraSource& source : list)
        result.append(source.id);
    return result;
}

inline QListWidgetItem* rowOf(Sidebar* sidebar, const QUuid& id)
{
    for (int row = 0; row < sidebar->list()->count(); ++row) {
        if (sidebar->list()->item(row)->data(SidebarList::IDRole).toUuid() == id)
            return sidebar->list()->item(row);
    }
    return nullptr;
}

class SettingsWindowFixture : public QObject {
protected:
    std::unique_ptr<SettingsFixture> m_fixture;
    std::unique_ptr<SettingsWindow> m_window;

    SettingsView* open(std::optional<QList<CameraSource>> stored = std::nullopt,
                       std::optional<QUuid> selected = std::nullopt)
    {
        m_window.reset();
        m_fixture = std::make_unique<SettingsFixture>(stored, selected);
        m_window = std::make_unique<SettingsWindow>(*m_fixture->env);
        m_window->show();
        return m_window->view();
    }

    void tearDown()
    {
        m_window.reset();
        m_fixture.reset();
    }
};
