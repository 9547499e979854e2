/*
 * Paints a black rounded rectangle of fixed 16:9 size, with the same corner radius of 9 that
 * PreviewBorder uses.
 */
#include "Views/Settings/PreviewFrame.h"

#include <QPainter>
#include <QPainterPath>

PreviewFrame::PreviewFrame(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(208, 117);
}

void PreviewFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(path, Qt::black);
}
