/*
 * Paints a rounded outline and fills the four corner areas outside it, leaving the middle
 * unpainted so that what lies below shows through.
 */
#include "Views/Settings/PreviewBorder.h"

#include <QPainter>
#include <QPainterPath>

PreviewBorder::PreviewBorder(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PreviewBorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The window's corners outside the rounded frame take the page's colour again.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(outside - inside, palette().color(QPalette::Base));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 wide pen is centred on its path, so the half pixel inset keeps the whole stroke inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}
