#pragma once

#include "Sources/SourceKind.h"
#include "Views/Settings/SettingsPage.h"

#include <QWidget>

#include <optional>

struct CaptureDeviceSystem;
class QMenu;
class QToolButton;
class SidebarList;
class SourceStore;

// The settings window's left column: the camera list, "General", and the add and delete buttons.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(SourceStore& store, const CaptureDeviceSystem& devices, QWidget* parent = nullptr);

    SidebarList* list() const { return m_list; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* deleteButton() const { return m_delete; }

    // Shows the page as highlighted (none clears the highlight).
    void setPage(const std::optional<SettingsPage>& page);
    std::optional<QUuid> selectedCamera() const;
    // Moves the camera at `from` to before the camera at offset `destination`, and saves.
    void moveCamera(int from, int destination);
    // Opens the add menu under its button, as a click on it does.
    void showAddMenu();
    // The menu of a camera row.
    QMenu* contextMenuFor(const QUuid& id, QWidget* parent);

signals:
    void pageChosen(const std::optional<SettingsPage>& page);
    void deleteCamera(const QUuid& id);
    void addCamera(SourceKind kind);
    // "Import from Server…" in the add menu.
    void importRequested();

private:
    void rebuild();
    void selectionChanged();

    SourceStore& m_store;
    const CaptureDeviceSystem& m_devices;
    SidebarList* m_list;
    QToolButton* m_add;
    QToolButton* m_delete;
    std::optional<SettingsPage> m_page;
    bool m_rebuilding = false;
};
