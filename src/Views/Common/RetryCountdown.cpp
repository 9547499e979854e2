/*
 * Turns the moment a failed stream is due to retry into a countdown text and signals when that
 * text changes. A one-shot timer is set anew for each change of the number instead of ticking at a
 * fixed rate. Status changes and the view being shown or hidden also lead to schedule(), which
 * stops the timer when there is nothing to count.
 */
#include "Views/Common/RetryCountdown.h"

#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

RetryCountdown::RetryCountdown(StreamController& stream, QWidget* view)
    : QObject(view)
    , m_stream(&stream)
    , m_view(view)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &RetryCountdown::tick);
    connect(&stream, &StreamController::statusChanged, this, [this] {
        schedule();
        emit changed();
    });
    view->installEventFilter(this);
    schedule();
}

bool RetryCountdown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        const bool wasTicking = ticking();
        schedule();
        // Shown again after a while: the count has moved on.
        if (event->type() == QEvent::Show && !wasTicking && ticking())
            emit changed();
    }
    return QObject::eventFilter(watched, event);
}

int64_t RetryCountdown::remaining() const
{
    const auto due = m_stream ? m_stream->retryDue() : std::nullopt;
    if (!due)
        return 0;
    const auto unit =
        std::chrono::duration_cast<BootClock::duration>(m_stream->services().durations.retryUnit).count();
    // The division rounds up: with a unit of one second, 3.2 s left gives 4 and exactly 3 s gives
    // 3. An overdue retry still gives 1, and a unit of zero is raised to 1 so that it cannot
    // divide by zero.
    const auto left = (*due - BootClock::now()).count();
    // Up to the moment of the retry it says at least 1.
    return std::max<int64_t>(1, (left + std::max<int64_t>(unit, 1) - 1) / std::max<int64_t>(unit, 1));
}

QString RetryCountdown::text() const
{
    if (!m_stream || m_stream->status().kind != StreamStatus::Kind::Failed)
        return {};
    // A failure with no retry planned shows the status's own message, without a count.
    if (!m_stream->retryDue())
        return m_stream->status().message;
    return StreamController::retryingText(m_stream->retryMessage(), remaining());
}

bool RetryCountdown::ticking() const { return m_timer->isActive(); }

void RetryCountdown::schedule()
{
    const bool counting = m_stream && m_stream->status().kind == StreamStatus::Kind::Failed &&
                          m_stream->retryDue() && m_view->isVisible();
    if (!counting) {
        m_timer->stop();
        return;
    }
    // The next change of the shown number: when the time left falls to a whole number of seconds.
    // At 1 nothing changes until the retry itself, which the status announces.
    const int64_t seconds = remaining();
    if (seconds <= 1) {
        m_timer->stop();
        return;
    }
    const auto unit =
        std::chrono::duration_cast<BootClock::duration>(m_stream->services().durations.retryUnit);
    const auto left = *m_stream->retryDue() - BootClock::now();
    // With 3.2 s left the number shown is 4, so the wait is 3.2 - 3 = 0.2 s, after which it
    // becomes 3. Rounding the milliseconds up keeps the timer from being set short of that change.
    const auto next = left - (seconds - 1) * unit;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next).count();
    // Waits at least 1 ms and at most an hour; a longer wait is cut there, and tick() then
    // schedules the rest.
    m_timer->start(int(std::clamp<int64_t>(ms, 1, 60 * 60 * 1000)));
}

void RetryCountdown::tick()
{
    // Scheduled before the signal, so a listener that asks ticking() gets the new state.
    schedule();
    emit changed();
}
