#pragma once

#include <QProxyStyle>

class QStyleOptionMenuItem;

// The look of a menu whose items carry both a check mark and an icon (the tray menu's cameras):
// the check mark in a column of its own, then the icon, then the text. Many styles draw only one
// of them, marking a checked item with an icon by a faint frame. The base style draws the rest.
// Main thread only.
class MenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

    // Where an item of a menu with checkable items draws its check mark and its icon.
    static QRect checkRect(const QRect& item);
    static QRect iconRect(const QRect& item);

private:
    // The item as the base style sees it: no check and no icon of its own, and room for both.
    static QStyleOptionMenuItem plainItem(const QStyleOptionMenuItem& item);
};
