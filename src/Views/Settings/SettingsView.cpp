/*
 * Ties the sidebar, the camera store and the detail pane together around one current page, m_page.
 * A choice in the sidebar, an added, imported or deleted camera and the first showing all go
 * through setPage, which updates the sidebar and then has showDetail build or keep the matching
 * detail. Store changes arrive separately and keep an open editor while its camera exists. The
 * page, flag and widget of the last build are remembered so that a detail is replaced only when it
 * no longer fits.
 */
#include "Views/Settings/SettingsView.h"

#include "Sources/SourceStore.h"
#include "Stream/StreamServices.h"
#include "Views/Settings/EmptyState.h"
#include "Views/Settings/GeneralPage.h"
#include "Views/Settings/ImportDialog.h"
#include "Views/Settings/SettingsEnvironment.h"
#include "Views/Settings/Sidebar.h"
#include "Views/Settings/SourceEditor.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Wraps a page so that it can scroll. The content may come without a parent, because setWidget
// makes the scroll area its owner; deleting the scroll area later deletes the page too.
QWidget* inScrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own in the tab order (it would show nothing); it still scrolls to the
    // field that gets the keyboard.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

SettingsView::SettingsView(SettingsEnvironment& env, bool startOnGeneral, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
    , m_startOnGeneral(startOnGeneral)
{
    setMinimumSize(760, 520);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_sidebar = new Sidebar(env.store, env.services.devices, split);
    m_detailHost = new QWidget(split);
    auto* detailLayout = new QVBoxLayout(m_detailHost);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    split->addWidget(m_sidebar);
    split->addWidget(m_detailHost);
    // Extra width goes to the detail alone; the sidebar keeps its width when the window is
    // resized.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({230, 590});
    layout->addWidget(split);

    connect(m_sidebar, &Sidebar::pageChosen, this, &SettingsView::setPage);
    connect(m_sidebar, &Sidebar::deleteCamera, this, &SettingsView::remove);
    connect(m_sidebar, &Sidebar::addCamera, this, &SettingsView::add);
    connect(m_sidebar, &Sidebar::importRequested, this, &SettingsView::showImport);
    connect(&env.store, &SourceStore::sourcesChanged, this, &SettingsView::storeChanged);
    // No page is set yet, so this builds the empty state; the real page is chosen on the first
    // show.
    showDetail();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show picks a page; showing the window again keeps the one that was open.
    if (m_page)
        return;
    if (m_startOnGeneral)
        setPage(SettingsPage::general());
    else if (const auto selected = m_env.store.selected())
        setPage(SettingsPage::camera(selected->id));
    else
        setPage(SettingsPage::general());
}

void SettingsView::setPage(const std::optional<SettingsPage>& page)
{
    // The page is stored first because showDetail reads m_page. The sidebar selects the row
    // without emitting pageChosen, so this does not call itself again.
    m_page = page;
    m_sidebar->setPage(page);
    showDetail();
}

void SettingsView::add(SourceKind kind) { setPage(SettingsPage::camera(m_env.store.add(kind))); }

void SettingsView::showImport()
{
    auto* dialog = new ImportDialog(m_env, this);
    // The dialog is opened without blocking and outlives this method, so it has to delete itself
    // when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Taking the first id relies on the signal's promise that the list is never empty.
    connect(dialog, &ImportDialog::imported, this,
            [this](const QList<QUuid>& ids) { setPage(SettingsPage::camera(ids.first())); });
    dialog->open();
}

void SettingsView::remove(const QUuid& id)
{
    // The store returns the id of the camera to show next, or nothing, which leads to the General
    // page.
    const auto next = m_env.store.remove(id);
    setPage(next ? SettingsPage::camera(*next) : SettingsPage::general());
}

QString SettingsView::title() const
{
    if (m_page && m_page->kind == SettingsPage::Kind::General)
        return QStringLiteral("General");
    if (m_page) {
        if (const auto source = m_env.store.find(m_page->id))
            return source->name.isEmpty() ? QStringLiteral("Camera") : source->name;
    }
    // Reached with no page, or with a camera page whose camera is no longer in the store.
    return QStringLiteral("Vistrel");
}

SourceEditor* SettingsView::editor() const
{
    // m_detail is the scroll area around the editor, hence the search among its children. The flag
    // is only set together with m_detail, so no null check is needed.
    return m_detailIsEditor ? m_detail->findChild<SourceEditor*>() : nullptr;
}

GeneralPage* SettingsView::generalPage() const
{
    return m_detail ? m_detail->findChild<GeneralPage*>() : nullptr;
}

void SettingsView::storeChanged()
{
    // The editor stays (with its token, device and camera lists) while its camera does; it only
    // reads the record again.
    const bool cameraExists =
        m_page && m_page->kind == SettingsPage::Kind::Camera && m_env.store.find(m_page->id);
    // The name may be what changed, so the title is sent even though the detail is left alone.
    if (m_detailIsEditor && cameraExists && m_detailPage == m_page) {
        emit titleChanged(title());
        return;
    }
    showDetail();
}

void SettingsView::showDetail()
{
    const bool cameraExists =
        m_page && m_page->kind == SettingsPage::Kind::Camera && m_env.store.find(m_page->id);
    // A camera page whose camera is gone never counts as the same detail, so it is built anew as
    // the empty state. An unchanged General page does count: a store change leaves its widgets in
    // place.
    const bool sameDetail = m_detail && m_detailPage == m_page && m_detailIsEditor == cameraExists &&
                            !(m_page && m_page->kind == SettingsPage::Kind::Camera && !cameraExists);
    if (!sameDetail) {
        if (m_detail) {
            m_detail->hide(); // stops an editor's preview at once
            // Deletion waits for the event loop because the editor's own delete callback can lead
            // here, with the editor's code still running.
            m_detail->deleteLater();
        }
        QWidget* detail = nullptr;
        if (m_page && m_page->kind == SettingsPage::Kind::General) {
            auto* general = new GeneralPage(m_env);
            connect(general, &GeneralPage::popoverWidthChanged, this, &SettingsView::popoverWidthChanged);
            detail = inScrollArea(general, m_detailHost);
        } else if (cameraExists) {
            // The callback keeps its own copy of the id, since m_page may name another page by the
            // time it runs.
            const QUuid id = m_page->id;
            auto* editor = new SourceEditor(m_env, id, [this, id] { remove(id); });
            detail = inScrollArea(editor, m_detailHost);
        } else {
            detail = new EmptyState(!m_env.store.sources().isEmpty(), m_detailHost);
        }
        m_detailHost->layout()->addWidget(detail);
        // These three are set together; the next call compares them with the page to decide
        // whether this widget can stay.
        m_detail = detail;
        m_detailPage = m_page;
        m_detailIsEditor = cameraExists;
    } else if (auto* empty = qobject_cast<EmptyState*>(m_detail)) {
        // The hint depends on whether any camera is left.
        empty->setHasCameras(!m_env.store.sources().isEmpty());
    }
    emit titleChanged(title());
}
