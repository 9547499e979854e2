/*
 * Lets the base style size and draw a menu item that has been stripped of its check and icon, then
 * paints both into two columns kept free before the text. Sizing and drawing strip the item
 * through the same helper, so the room measured is the room used. Menus without checkable items go
 * to the base style untouched.
 */
#include "Views/Common/MenuStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>

namespace {
constexpr int kLead = 4;    // from the item's edge to the check column
constexpr int kColumn = 20; // the check column and the icon column, each
constexpr int kIconSide = 16;
} // namespace

// Both column rectangles are for left-to-right layout; drawControl() mirrors them. For an item at
// x = 0 the check column spans 4 to 24 and the icon column 24 to 44.
QRect MenuStyle::checkRect(const QRect& item) { return {item.x() + kLead, item.y(), kColumn, item.height()}; }

QRect MenuStyle::iconRect(const QRect& item)
{
    return {item.x() + kLead + kColumn, item.y(), kColumn, item.height()};
}

QStyleOptionMenuItem MenuStyle::plainItem(const QStyleOptionMenuItem& item)
{
    // Works on a copy, because the caller's option still supplies the real check and icon after
    // the base style has drawn.
    QStyleOptionMenuItem plain = item;
    plain.icon = QIcon();
    plain.checkType = QStyleOptionMenuItem::NotCheckable;
    plain.checked = false;
    // The base style starts the text after its check or icon column, as wide as the widest icon.
    plain.maxIconWidth = 2 * kColumn;
    return plain;
}

QSize MenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const
{
    // The cast gives null for an option of another type, which then goes to the base style as it
    // came.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item || !item->menuHasCheckableItems)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QStyleOptionMenuItem plain = plainItem(*item);
    return QProxyStyle::sizeFromContents(type, &plain, size, widget);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || !item->menuHasCheckableItems ||
        item->menuItemType == QStyleOptionMenuItem::Separator) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QStyleOptionMenuItem plain = plainItem(*item);
    // The base style paints first, since its item background would otherwise cover the tick and
    // the icon.
    QProxyStyle::drawControl(element, &plain, painter, widget);

    const bool enabled = item->state.testFlag(State_Enabled);
    // A disabled item under the pointer keeps the disabled text colour instead of the highlighted
    // one.
    const bool selected = enabled && item->state.testFlag(State_Selected);
    const QColor ink = item->palette.color(enabled ? QPalette::Normal : QPalette::Disabled,
                                           selected ? QPalette::HighlightedText : QPalette::Text);
    // In a right-to-left menu the columns move to the other side: in an item 200 wide, the check
    // column at 4 to 24 lands at 176 to 196.
    const QRect check = visualRect(item->direction, item->rect, checkRect(item->rect));
    const QRect icon = visualRect(item->direction, item->rect, iconRect(item->rect));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
        // A plain tick, as wide as an icon.
        const QRectF box = QRectF(check).adjusted(4, 0, -4, 0);
        const double mid = box.center().y();
        QPainterPath tick;
        // The box is 12 wide, the column less 4 on each side. The tick runs from its left edge at
        // mid-height to a low point 4.56 across and 4.32 down, then up to the right edge 5.52
        // above the middle.
        tick.moveTo(box.left(), mid);
        tick.lineTo(box.left() + box.width() * 0.38, mid + box.width() * 0.36);
        tick.lineTo(box.right(), mid - box.width() * 0.46);
        painter->setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    }
    if (!item->icon.isNull()) {
        const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Active : QIcon::Normal;
        const QPixmap pixmap =
            item->icon.pixmap(QSize(kIconSide, kIconSide), painter->device()->devicePixelRatio(), mode);
        // Centred by the size the pixmap really has, as an icon may supply one smaller than asked
        // for; the size is taken in device-independent units so that a high-density screen does
        // not shift it.
        QRect at(QPoint(), pixmap.deviceIndependentSize().toSize());
        at.moveCenter(icon.center());
        painter->drawPixmap(at.topLeft(), pixmap);
    }
    painter->restore();
}
