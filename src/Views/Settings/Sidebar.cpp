/*
 * Shows the cameras and the General page as rows, with a bar for adding and deleting below. A row
 * the user selects becomes m_page and is announced with pageChosen; in the other direction setPage
 * selects the row for a given page silently. Adding, importing and deleting are only requested
 * through signals, while reordering and the multi-camera switch go straight to the store. Each
 * store change comes back through rebuild, and m_rebuilding mutes the selection handler while the
 * code itself changes the list.
 */
#include "Views/Settings/Sidebar.h"

#include "Platform/UI/Symbols.h"
#include "Sources/CameraDevices.h"
#include "Sources/SourceStore.h"
#include "Views/Settings/SidebarList.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

Sidebar::Sidebar(SourceStore& store, const CaptureDeviceSystem& devices, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_devices(devices)
{
    setMinimumWidth(210);
    setMaximumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list = new SidebarList(this);
    layout->addWidget(m_list, 1);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 8, 10, 8);
    barLayout->setSpacing(0);
    m_add = new QToolButton(bar);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setAutoRaise(true);
    m_add->setIcon(Symbols::icon(QStringLiteral("plus"), palette().color(QPalette::WindowText)));
    m_add->setFixedSize(24, 20);
    m_add->setToolTip(QStringLiteral("Add a camera"));
    // A click opens the menu at once; the button has no action of its own.
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(m_add);
    for (SourceKind kind : SourceKinds::allCases()) {
        QAction* action =
            menu->addAction(Symbols::icon(SourceKinds::symbol(kind), palette().color(QPalette::WindowText)),
                            SourceKinds::label(kind));
        // The kind is captured by value because the loop variable is gone when the action fires.
        connect(action, &QAction::triggered, this, [this, kind] { emit addCamera(kind); });
    }
    menu->addSeparator();
    QAction* import = menu->addAction(QStringLiteral("Import from Server\u2026"));
    import->setObjectName(QStringLiteral("importAction"));
    connect(import, &QAction::triggered, this, &Sidebar::importRequested);
    m_add->setMenu(menu);
    m_delete = new QToolButton(bar);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setAutoRaise(true);
    m_delete->setIcon(Symbols::icon(QStringLiteral("minus"), palette().color(QPalette::WindowText)));
    m_delete->setFixedSize(24, 20);
    m_delete->setToolTip(QStringLiteral("Delete the selected camera"));
    barLayout->addWidget(m_add);
    barLayout->addWidget(m_delete);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    // The camera is looked up at the click, not when connecting, so the button acts on the page
    // current at that moment.
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (const auto id = selectedCamera())
            emit deleteCamera(*id);
    });
    connect(m_list, &SidebarList::deleteRequested, this, [this] {
        if (const auto id = selectedCamera())
            emit deleteCamera(*id);
    });
    connect(m_list, &SidebarList::moveRequested, this, &Sidebar::moveCamera);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &Sidebar::selectionChanged);
    // The menu belongs to the row under the pointer, which need not be the selected one. For a
    // scrolling view the position is in viewport coordinates, so it suits itemAt directly and is
    // mapped to the screen through the viewport.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QListWidgetItem* item = m_list->itemAt(position);
        if (!item || item->data(SidebarList::RowTypeRole).toInt() != SidebarList::CameraRow)
            return;
        QMenu* menu = contextMenuFor(item->data(SidebarList::IDRole).toUuid(), this);
        // The sidebar is the menu's parent, so without this every right click would leave another
        // menu alive until the sidebar goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(position));
    });
    connect(&m_store, &SourceStore::sourcesChanged, this, &Sidebar::rebuild);
    // Has to come last: it fills m_list and, through setPage, touches m_delete, so both must
    // exist.
    rebuild();
}

// Derived from m_page rather than from the list's selection, so it also holds while the rows are
// being rebuilt.
std::optional<QUuid> Sidebar::selectedCamera() const
{
    if (m_page && m_page->kind == SettingsPage::Kind::Camera)
        return m_page->id;
    return std::nullopt;
}

QMenu* Sidebar::contextMenuFor(const QUuid& id, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto source = m_store.find(id);
    // A camera that is not found, or whose flag was never set, counts as outside the grid.
    const bool inGrid = source && source->inGrid.value_or(false);
    QAction* grid = menu->addAction(inGrid ? QStringLiteral("Remove from Multi-Camera View")
                                           : QStringLiteral("Add to Multi-Camera View"));
    // The action uses the state read when the menu was built, so it does what its text says even
    // if the flag changes meanwhile.
    connect(grid, &QAction::triggered, this, [this, id, inGrid] { m_store.setInGrid(id, !inGrid); });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [this, id] { emit deleteCamera(id); });
    return menu;
}

void Sidebar::showAddMenu()
{
    if (QMenu* menu = m_add->menu())
        menu->popup(m_add->mapToGlobal(QPoint(0, m_add->height())));
}

// `from` is a camera's index, `destination` the gap it is dropped into, from 0 (before the first)
// to the camera count (after the last). That is why `destination` may equal the count and `from`
// may not.
void Sidebar::moveCamera(int from, int destination)
{
    const int count = int(m_store.sources().size());
    if (from < 0 || from >= count || destination < 0 || destination > count)
        return;
    // Taking the camera out closes its place, so gaps after it shift down by one. With four
    // cameras, moving 1 to gap 3 gives index 2; gaps 1 and 2 both give 1, its own place, and
    // nothing is moved.
    const int to = destination > from ? destination - 1 : destination;
    if (to != from)
        m_store.move(from, to);
}

void Sidebar::setPage(const std::optional<SettingsPage>& page)
{
    m_page = page;
    // Clearing and selecting both make the list report a selection change. Unmuted, the cleared
    // selection would be taken for the user's choice and overwrite m_page, which is also what
    // `page` refers to when rebuild calls this.
    m_rebuilding = true;
    m_list->clearSelection();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const int type = item->data(SidebarList::RowTypeRole).toInt();
        const bool match =
            page && ((page->kind == SettingsPage::Kind::General && type == SidebarList::GeneralRow) ||
                     (page->kind == SettingsPage::Kind::Camera && type == SidebarList::CameraRow &&
                      item->data(SidebarList::IDRole).toUuid() == page->id));
        if (match) {
            m_list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
            m_list->scrollToItem(item);
        }
    }
    m_rebuilding = false;
    // Without a page, or on General, there is no camera to delete.
    m_delete->setEnabled(selectedCamera().has_value());
}

void Sidebar::rebuild()
{
    // Most changes are edits of one camera (a keystroke in a field): the rows stay and only
    // their texts change, so a drag or the scroll position is not disturbed.
    const QList<CameraSource>& sources = m_store.sources();
    // Besides the cameras there are three fixed rows: header, spacer and General. Two cameras make
    // five rows. A list not yet filled has none and so never matches, even with no cameras.
    bool sameRows = m_list->count() == sources.size() + 3;
    // Ids are compared in order, so two swapped cameras lead to a full rebuild although the count
    // is the same.
    for (qsizetype i = 0; sameRows && i < sources.size(); ++i)
        sameRows =
            m_list->item(m_list->cameraRow(int(i)))->data(SidebarList::IDRole).toUuid() == sources[i].id;
    if (sameRows) {
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const CameraSource& source = sources[i];
            QListWidgetItem* item = m_list->item(m_list->cameraRow(int(i)));
            item->setText(source.name.isEmpty() ? QStringLiteral("Untitled") : source.name);
            item->setData(SidebarList::SubtitleRole, source.subtitle(m_devices));
            item->setData(SidebarList::KindRole, int(source.kind));
            item->setData(SidebarList::InGridRole, source.inGrid.value_or(false));
        }
        return;
    }
    // Clearing the list drops the selection; muted, it leaves m_page intact for the setPage call
    // at the end.
    m_rebuilding = true;
    m_list->clear();
    auto* header = new QListWidgetItem(QStringLiteral("Cameras"), m_list);
    header->setData(SidebarList::RowTypeRole, SidebarList::HeaderRow);
    // Not selectable, so a click on the heading cannot choose a page; the spacer is treated the
    // same way.
    header->setFlags(Qt::ItemIsEnabled);
    for (const CameraSource& source : m_store.sources()) {
        auto* item =
            new QListWidgetItem(source.name.isEmpty() ? QStringLiteral("Untitled") : source.name, m_list);
        item->setData(SidebarList::RowTypeRole, SidebarList::CameraRow);
        item->setData(SidebarList::IDRole, source.id);
        item->setData(SidebarList::SubtitleRole, source.subtitle(m_devices));
        item->setData(SidebarList::KindRole, int(source.kind));
        item->setData(SidebarList::InGridRole, source.inGrid.value_or(false));
        // Camera rows are the only ones that can be dragged, which keeps the header first and
        // General last.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    }
    auto* spacer = new QListWidgetItem(m_list);
    spacer->setData(SidebarList::RowTypeRole, SidebarList::SpacerRow);
    spacer->setFlags(Qt::ItemIsEnabled);
    auto* general = new QListWidgetItem(QStringLiteral("General"), m_list);
    general->setData(SidebarList::RowTypeRole, SidebarList::GeneralRow);
    general->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_rebuilding = false;
    // Selects the row for the remembered page among the new items. If its camera has gone, no row
    // matches and none is selected, while m_page stays until another page is set.
    setPage(m_page);
}

// Turns the user's selection into a page. An empty selection gives no page at all, which is passed
// on like any other.
void Sidebar::selectionChanged()
{
    if (m_rebuilding)
        return;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    std::optional<SettingsPage> page;
    if (!selected.isEmpty()) {
        const QListWidgetItem* item = selected.first();
        if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::GeneralRow)
            page = SettingsPage::general();
        else if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::CameraRow)
            page = SettingsPage::camera(item->data(SidebarList::IDRole).toUuid());
    }
    if (page == m_page)
        return;
    // Stored before the signal because the receiver may answer with setPage; the signal carries
    // the local copy, which that call does not change.
    m_page = page;
    m_delete->setEnabled(selectedCamera().has_value());
    emit pageChosen(page);
}
