/*
 * Counts the whole seconds since a live picture last changed and draws them on a capsule.
 * refresh() decides everything: the constructor, the controller's staleChanged and the one-second
 * timer all lead to it, and it either stops the timer and hides the badge or sets the text, places
 * it and keeps the timer going. paintEvent() copies a pixmap, which it draws anew only when
 * refresh() has dropped it or its size no longer fits.
 */
#include "Views/Common/StaleBadge.h"

#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"

#include <QPainter>

namespace {
constexpr int kPadX = 7;
constexpr int kPadY = 3;
} // namespace

StaleBadge::StaleBadge(StreamController& stream, int margin, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_margin(margin)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(textFont(TextStyle::Caption));
    m_tick.setInterval(1000);
    m_tick.setTimerType(Qt::PreciseTimer); // on the second, as the count says
    connect(&m_tick, &QTimer::timeout, this, &StaleBadge::refresh);
    connect(&stream, &StreamController::staleChanged, this, &StaleBadge::refresh);
    refresh();
}

QString StaleBadge::textFor(qint64 seconds) { return QStringLiteral("No new picture for %1 s").arg(seconds); }

void StaleBadge::refresh()
{
    const bool stale = m_stream && m_stream->isStale();
    if (!stale) {
        m_tick.stop();
        hide();
        return;
    }
    const auto unchanged = m_stream->unchangedFor();
    // Whole seconds, rounded down: at 12,300 ms the text says 12, and the timer's first wait is
    // 700 ms, up to the change to 13.
    const QString text = textFor(std::chrono::duration_cast<std::chrono::seconds>(unchanged).count());
    if (text != m_text) {
        m_text = text;
        // paintEvent() compares sizes only, so a new text of the same width would otherwise keep
        // the old drawing.
        m_drawn = QPixmap();
        setAccessibleName(text);
        place();
    }
    // On the second: the next whole second since the picture last changed.
    if (!m_tick.isActive())
        m_tick.start(int(1000 - unchanged.count() % 1000));
    else
        m_tick.setInterval(1000);
    m_tick.setTimerType(Qt::PreciseTimer); // on the second, as the count says
    show();
    raise();
}

void StaleBadge::place()
{
    const QFontMetrics metrics(font());
    // Without a parent, 400 stands in for the room. When the capsule is cut to the room,
    // paintEvent() elides the text.
    const int available = parentWidget() ? parentWidget()->width() - 2 * m_margin : 400;
    const QSize size(std::min(available, metrics.horizontalAdvance(m_text) + 2 * kPadX),
                     metrics.height() + 2 * kPadY);
    setGeometry(QRect(QPoint(m_margin, m_margin), size));
}

void StaleBadge::paintEvent(QPaintEvent*)
{
    const double ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawn.size() != (QSizeF(size()) * ratio).toSize()) {
        m_drawn = QPixmap((QSizeF(size()) * ratio).toSize());
        m_drawn.setDevicePixelRatio(ratio);
        m_drawn.fill(Qt::transparent);
        QPainter painter(&m_drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::badgeBackground);
        const QRectF capsule(rect());
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setFont(font());
        painter.setPen(Qt::white);
        const QString shown =
            QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, std::max(0, width() - 2 * kPadX));
        painter.drawText(rect().adjusted(kPadX, 0, -kPadX, 0), Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    QPainter(this).drawPixmap(0, 0, m_drawn);
}
