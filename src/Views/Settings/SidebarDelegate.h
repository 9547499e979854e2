#pragma once

#include <QStyledItemDelegate>

class SidebarList;

// The rows of the sidebar, drawn by hand: camera rows with badge, two lines and grid badge,
// the "Cameras" header, and the "General" row.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarDelegate(SidebarList* list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    SidebarList* m_list;
};
