/*
 * Draws eight rounded strokes in a circle, and a timer started and stopped by the show and hide
 * events moves the brightest one round, one turn in 640 ms.
 */
#include "Views/Common/ActivitySpinner.h"

#include <QPainter>
#include <QTimer>

ActivitySpinner::ActivitySpinner(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Connecting"));
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 8;
        update();
    });
}

bool ActivitySpinner::spinning() const { return m_timer->isActive(); }

void ActivitySpinner::showEvent(QShowEvent*) { m_timer->start(); }

void ActivitySpinner::hideEvent(QHideEvent*) { m_timer->stop(); }

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        QColor colour = Qt::white;
        // At step 0 stroke 0 has opacity 0.25 and stroke 7 has 1; at step 1 stroke 0 is the full
        // one. Adding 8 keeps the remainder from going negative.
        colour.setAlphaF(0.25f + 0.75f * float((i - m_step + 8) % 8) / 7.0f);
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        painter.rotate(45);
    }
}
