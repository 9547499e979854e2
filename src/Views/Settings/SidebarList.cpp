/*
 * Turns drags, the delete key and tooltip requests on the sidebar's rows into signals and hints,
 * without changing the rows itself. A drop is converted from a pixel position to camera offsets
 * and announced through moveRequested. The offsets rely on one header row before the cameras and
 * "General" as the last row.
 */
#include "Views/Settings/SidebarList.h"

#include "Views/Settings/SidebarDelegate.h"

#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

SidebarList::SidebarList(QWidget* parent)
    : QListWidget(parent)
{
    setItemDelegate(new SidebarDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int SidebarList::generalRow() const { return count() - 1; }

QRect SidebarList::gridBadgeRect(const QRect& rowRect) const
{
    const int side = 12;
    // For a row 200 pixels wide at 0 the badge covers x 179 to 190.
    return {rowRect.right() - 8 - side, rowRect.center().y() - side / 2, side, side};
}

std::optional<int> SidebarList::destinationFor(const QPoint& position) const
{
    int cameras = 0;
    for (int row = 0; row < count(); ++row)
        cameras += item(row)->data(RowTypeRole).toInt() == CameraRow;
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return cameras;
    const int row = index.row();
    const QRect rect = visualRect(index);
    const int type = item(row)->data(RowTypeRole).toInt();
    if (type == HeaderRow)
        return 0;
    if (type != CameraRow)
        return cameras;
    // With three cameras, the upper half of the second one gives 1 and its lower half gives 2.
    const int offset = row - cameraRow(0);
    return position.y() < rect.center().y() ? offset : offset + 1;
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event)
{
    // The base class runs first for its indicator and scrolling; accepting afterwards overrules a
    // refusal, so the header, "General" and blank space take drops too.
    QListWidget::dragMoveEvent(event);
    if (event->source() == this)
        event->acceptProposedAction();
}

void SidebarList::dropEvent(QDropEvent* event)
{
    // The list never moves its own rows: the store's order is the truth, and the rows are rebuilt
    // from it.
    const QListWidgetItem* dragged = currentItem();
    const auto destination = destinationFor(event->position().toPoint());
    // With a move action as the result, the view that started the drag would remove the dragged
    // row.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (!dragged || dragged->data(RowTypeRole).toInt() != CameraRow || !destination)
        return;
    const int from = row(dragged) - cameraRow(0);
    // Both offsets count the order before the move: 0 to 2 puts the first camera between the
    // second and third.
    const int to = *destination;
    // Rows are rebuilt by the move; let the drag finish first.
    QMetaObject::invokeMethod(
        this, [this, from, to] { emit moveRequested(from, to); }, Qt::QueuedConnection);
}

void SidebarList::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete)) {
        emit deleteRequested();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool SidebarList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // The hover area is 2 pixels larger than the badge on each side, 16 by 16.
        if (index.isValid() && index.data(InGridRole).toBool() &&
            gridBadgeRect(visualRect(index)).adjusted(-2, -2, 2, 2).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("In the multi-camera view"), viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListWidget::viewportEvent(event);
}
