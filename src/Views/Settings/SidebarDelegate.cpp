/*
 * Paints the settings sidebar's rows from the data roles of each index and tells the view how tall
 * they are. Both methods branch on the row type: sizeHint sets the height, and paint then places
 * highlight, badge and text inside the rectangle that results. The two have to agree on the gap
 * above the "General" row. The place of the grid badge comes from the list, which tests the same
 * rectangle for its tooltip, so picture and hover area stay together.
 */
#include "Views/Settings/SidebarDelegate.h"

#include "Platform/UI/Symbols.h"
#include "Sources/SourceKind.h"
#include "Views/Common/Appearance.h"
#include "Views/Settings/KindIcon.h"
#include "Views/Settings/SidebarList.h"

#include <QPainter>

namespace {
// Added to the height in sizeHint and cut from the top again in paint: the row is 42 pixels tall
// and 30 of them hold its content.
constexpr int kGeneralGap = 12;
} // namespace

SidebarDelegate::SidebarDelegate(SidebarList* list)
    : QStyledItemDelegate(list)
    , m_list(list)
{
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    switch (index.data(SidebarList::RowTypeRole).toInt()) {
    case SidebarList::HeaderRow: return {200, 26};
    // "General" stands apart from the cameras, in a section of its own.
    case SidebarList::GeneralRow: return {200, kGeneralGap + 30};
    case SidebarList::AddRow: return {200, 36};
    default: return {200, 40};
    }
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const int type = index.data(SidebarList::RowTypeRole).toInt();
    const QRect row = option.rect.adjusted(8, type == SidebarList::GeneralRow ? kGeneralGap : 0, -8, 0);
    const bool selected = option.state & QStyle::State_Selected;
    const bool pickable = type == SidebarList::CameraRow || type == SidebarList::GeneralRow;
    // While the list has the keyboard, a ring around its current row says so.
    const bool ring = pickable && option.state & QStyle::State_HasFocus;
    // Reaches 4 pixels past the inset content on both sides, which leaves 4 pixels to the edges of
    // the list's row.
    const QRectF pill = QRectF(row).adjusted(-4, 1, 4, -1);
    if (ring) {
        // The rectangle is inset by 1, half the pen's width, so the 2 pixel stroke stays within
        // the pill.
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(pill.adjusted(1, 1, -1, -1), 6, 6);
    }
    if (selected && pickable) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.palette.color(QPalette::Highlight));
        // Inside a ring the fill shrinks by 4: the stroke takes the outer 2 pixels and the next 2
        // stay clear, without which ring and fill, being of one colour, would merge.
        painter->drawRoundedRect(ring ? pill.adjusted(4, 4, -4, -4) : pill, ring ? 4 : 6, ring ? 4 : 6);
    }
    const QColor primary =
        selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
    const QColor secondary = selected ? primary : Colors::secondaryText;
    if (type == SidebarList::HeaderRow) {
        painter->setFont(textFont(TextStyle::Footnote, QFont::DemiBold));
        painter->setPen(Colors::secondaryText);
        painter->drawText(row.adjusted(0, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
    } else if (type == SidebarList::GeneralRow) {
        const QRect badge(row.left(), row.center().y() - 11, 22, 22);
        KindIcon::paintBadge(*painter, badge, Colors::gray, QStringLiteral("gearshape.fill"), 11.0 / 22.0);
        painter->setFont(textFont(TextStyle::Body));
        painter->setPen(primary);
        painter->drawText(row.adjusted(22 + 9, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
    } else if (type == SidebarList::CameraRow) {
        const auto kind = SourceKind(index.data(SidebarList::KindRole).toInt());
        const QRect badge(row.left(), row.center().y() - 11, 22, 22);
        const KindFacts& facts = SourceKinds::facts(kind);
        KindIcon::paintBadge(*painter, badge, facts.color, facts.symbol, 0.5);
        int right = row.right();
        if (index.data(SidebarList::InGridRole).toBool()) {
            // Takes the full row rectangle, not the inset one, because gridBadgeRect subtracts the
            // 8 pixel margin itself.
            const QRect grid = m_list->gridBadgeRect(option.rect);
            painter->drawPixmap(grid, Symbols::pixmap(QStringLiteral("square.grid.2x2"),
                                                      QSize(grid.width(), grid.width()),
                                                      selected ? primary : Colors::tertiaryText,
                                                      painter->device()->devicePixelRatioF()));
            right = grid.left() - 4;
        }
        // QRect::right() is inclusive, hence the extra 1. In a 200 pixel row starting at 0 the
        // badge ends at 29, so the text starts at 39; without a grid badge it is 191 - 29 - 9 =
        // 153 wide and ends at 191, with one it ends at 175.
        const QRect text(badge.right() + 1 + 9, row.top() + 3, right - badge.right() - 9, row.height() - 6);
        const QFont nameFont = textFont(TextStyle::Body);
        const QFont subtitleFont = textFont(TextStyle::Caption);
        const int nameHeight = QFontMetrics(nameFont).height();
        const int subtitleHeight = QFontMetrics(subtitleFont).height();
        // Centres both lines as one block with a pixel between them: heights of 16 and 13 make 30,
        // so the name starts 15 above the centre.
        const int top = text.center().y() - (nameHeight + 1 + subtitleHeight) / 2;
        painter->setFont(nameFont);
        painter->setPen(primary);
        painter->drawText(QRect(text.left(), top, text.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, text.width()));
        painter->setFont(subtitleFont);
        painter->setPen(secondary);
        painter->drawText(
            QRect(text.left(), top + nameHeight + 1, text.width(), subtitleHeight),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(subtitleFont)
                .elidedText(index.data(SidebarList::SubtitleRole).toString(), Qt::ElideRight, text.width()));
    }
    painter->restore();
}
