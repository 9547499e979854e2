#pragma once

#include "Sources/SourceKind.h"
#include "Views/Settings/SettingsPage.h"

#include <QWidget>

#include <optional>

struct CaptureDeviceSystem;
struct CameraSource;
class QListWidgetItem;
class QMenu;
class QPushButton;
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
    // "Add Camera…" in the list while it has no camera; null otherwise.
    QPushButton* emptyListAddButton() const;

    // Shows the page as highlighted (none clears the highlight).
    void setPage(const std::optional<SettingsPage>& page);
    std::optional<QUuid> selectedCamera() const;
    // Moves the camera at `from` to before the camera at offset `destination`, and saves.
    void moveCamera(int from, int destination);
    // Opens the add menu under its button, as a click on it does, or under another widget.
    void showAddMenu(QWidget* under = nullptr);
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
    // A camera row's texts from its record.
    void describe(QListWidgetItem* item, const CameraSource& source) const;

    SourceStore& m_store;
    const CaptureDeviceSystem& m_devices;
    SidebarList* m_list;
    QToolButton* m_add;
    QToolButton* m_delete;
    std::optional<SettingsPage> m_page;
    bool m_rebuilding = false;
};
