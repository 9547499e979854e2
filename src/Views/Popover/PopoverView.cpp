/*
 * Stacks the single view, the grid and the bottom bar, and shows one of the two camera areas
 * according to the viewer's mode. All three exist from the start, so a mode change only swaps
 * visibility and widths. The layout fixes the widget to the size its visible children ask for,
 * which is how a change in the grid or the width setting reaches the popover. refresh() follows
 * the viewer's mode and the store's changes, while new tiles go straight to the grid.
 */
#include "Views/Popover/PopoverView.h"

#include "Sources/SourceStore.h"
#include "Viewer/Viewer.h"
#include "Views/Common/Appearance.h"
#include "Views/Common/PictureActions.h"
#include "Views/Popover/BottomBar.h"
#include "Views/Popover/GridView.h"
#include "Views/Popover/SingleView.h"

#include <QVBoxLayout>

PopoverView::PopoverView(Viewer& viewer, Desktop& desktop, std::function<void()> openSettings,
                         std::function<void()> addCamera, QWidget* parent)
    : QWidget(parent)
    , m_viewer(viewer)
    , m_width(Viewer::widthSetting(viewer.settings()))
    , m_single(new SingleView(viewer.single(), false, m_width, this))
    , m_grid(new GridView(
          viewer.tiles(), 1.5 * m_width, [&viewer](const QUuid& id) { viewer.focus(id); }, 2, desktop, this))
    , m_bar(new BottomBar(viewer, viewer.store(), desktop, std::move(openSettings), this))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The widget is held at the layout's size hint, so it grows and shrinks with its children and
    // cannot be resized by hand.
    stack->setSizeConstraint(QLayout::SetFixedSize);
    stack->addWidget(m_single, 0, Qt::AlignHCenter);
    stack->addWidget(m_grid, 0, Qt::AlignHCenter);
    stack->addWidget(m_bar);
    // Copied here and moved on the next line; the order matters, since the callback is empty after
    // the move.
    m_single->setAddCamera(addCamera);
    m_grid->setAddCamera(std::move(addCamera));

    // The single camera's picture: Ctrl+S saves it, Ctrl+C copies it.
    m_single->pictureActions()->addShortcuts(this);

    connect(&viewer, &Viewer::modeChanged, this, &PopoverView::refresh);
    connect(&viewer, &Viewer::tilesChanged, this, [this] { m_grid->setTiles(m_viewer.tiles()); });
    connect(&viewer.store(), &SourceStore::sourcesChanged, this, &PopoverView::refresh);
    connect(&viewer.store(), &SourceStore::selectedIDChanged, this, &PopoverView::refresh);
    refresh();
}

void PopoverView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The grid opens with the keyboard on its first tile: the arrow keys move on from there.
    if (m_viewer.mode() == Viewer::Mode::Grid)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible() && m_viewer.mode() == Viewer::Mode::Grid &&
                    !(focusWidget() && m_grid->isAncestorOf(focusWidget())))
                    m_grid->focusFirstTile();
            },
            Qt::QueuedConnection);
}

void PopoverView::setPin(std::function<void(const QUuid&)> pin)
{
    m_single->setPin(pin);
    m_grid->setPin(pin);
    // The last user of `pin` may take it; the single view and the grid need copies before that.
    m_bar->setPin(std::move(pin));
}

void PopoverView::refreshWidth()
{
    m_width = Viewer::widthSetting(m_viewer.settings());
    m_single->setWidth(m_width);
    // The grid and the single view get their widths even while hidden, so a later mode switch
    // needs no new width. refresh() then brings the bar into line.
    m_grid->setWidth(1.5 * m_width);
    refresh();
}

void PopoverView::refresh()
{
    const bool single = m_viewer.mode() == Viewer::Mode::Single;
    const std::optional<CameraSource> selected = m_viewer.store().selected();
    // With no camera selected the fallback is not mirrored.
    m_single->setFallbackMirror(selected ? selected->mirror : false);
    m_single->setVisible(single);
    m_grid->setVisible(!single);
    m_grid->setHasCameras(!m_viewer.store().sources().isEmpty());
    // The bar is as wide as the area above it: for a setting of 360 that is 360 in single mode and
    // 540 in grid mode.
    const int areaWidth = roundPoints(single ? m_width : 1.5 * m_width);
    m_bar->setFixedWidth(areaWidth);
}
