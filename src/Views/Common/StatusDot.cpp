/*
 * Draws a controller's status as a small circle and keeps its accessible name in step. A status
 * change renews the name and asks for a repaint, and paintEvent() looks the colour up afresh
 * through color(). An override replaces both colour and name until it is taken back.
 */
#include "Views/Common/StatusDot.h"

#include "Stream/StreamController.h"

#include <QPainter>

StatusDot::StatusDot(StreamController& stream, StatusScheme scheme, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_scheme(scheme)
{
    setFixedSize(7, 7);
    connect(&stream, &StreamController::statusChanged, this, [this] {
        refreshName();
        update();
    });
    refreshName();
}

QString StatusDot::describe(const StreamStatus& status, StatusScheme scheme)
{
    switch (status.kind) {
    case StreamStatus::Kind::Idle:
        return scheme == StatusScheme::Header ? QStringLiteral("Connecting") : QStringLiteral("Idle");
    case StreamStatus::Kind::Connecting: return QStringLiteral("Connecting");
    case StreamStatus::Kind::Live: return QStringLiteral("Live");
    case StreamStatus::Kind::Failed: return QStringLiteral("Failed: ") + status.message;
    }
    return {};
}

void StatusDot::refreshName()
{
    // The override's words stay while the status changes underneath.
    if (m_override)
        return;
    setAccessibleName(QStringLiteral("Status: ") +
                      describe(m_stream ? m_stream->status() : StreamStatus::idle(), m_scheme));
}

void StatusDot::setColorOverride(const std::optional<QColor>& color, const QString& words)
{
    // The same colour with new words still goes on, so that the name follows; with no colour
    // before or after, the words do not count.
    if (color == m_override && (!color || accessibleName() == QStringLiteral("Status: ") + words))
        return;
    m_override = color;
    if (color)
        setAccessibleName(QStringLiteral("Status: ") + words);
    else
        refreshName();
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
    // With the controller gone nothing is drawn, though color() would still give the override or
    // the idle colour.
    if (!m_stream)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(0, 0, 7, 7));
}
