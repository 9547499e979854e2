#include "Views/Common/StatusDot.h"

#include "Stream/StreamController.h"

#include <QPainter>

StatusDot::StatusDot(StreamController& stream, StatusScheme scheme, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_scheme(scheme)
{
    setFixedSize(7, 7);
    connect(&stream, &StreamController::statusChanged, this, qOverload<>(&QWidget::update));
}

void StatusDot::setColorOverride(const std::optional<QColor>& color)
{
    if (color == m_override)
        return;
    m_override = color;
    update();
}

QColor StatusDot::color() const
{
    if (m_override)
        return *m_override;
    return statusColor(m_stream ? m_stream->status() : StreamStatus::idle(), m_scheme);
}

void StatusDot::paintEvent(QPaintEvent*)
{
    if (!m_stream)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(0, 0, 7, 7));
}
