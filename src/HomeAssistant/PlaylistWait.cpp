#include "HomeAssistant/PlaylistWait.h"

#include "Net/HTTPFetch.h"

#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

PlaylistWait::PlaylistWait(const HomeAssistant::Connection& connection, QUrl url,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds pause,
                           QObject* parent)
    : QObject(parent)
    , m_connection(connection)
    , m_url(std::move(url))
    , m_timeout(timeout)
    , m_pause(new QTimer(this))
{
    m_pause->setSingleShot(true);
    m_pause->setInterval(pause);
    connect(m_pause, &QTimer::timeout, this, &PlaylistWait::ask);
}

PlaylistWait::~PlaylistWait()
{
    m_done = nullptr;
    delete m_fetch;
}

void PlaylistWait::start(Done done)
{
    m_done = std::move(done);
    // A monotonic deadline: a clock set back or forward meanwhile changes nothing.
    m_deadline = QDeadlineTimer(m_timeout, Qt::PreciseTimer);
    QMetaObject::invokeMethod(this, &PlaylistWait::ask, Qt::QueuedConnection);
}

void PlaylistWait::ask()
{
    if (m_finished)
        return;
    const auto remaining = std::chrono::milliseconds(m_deadline.remainingTime());
    if (m_deadline.hasExpired() || remaining <= std::chrono::milliseconds(0)) {
        finish(false);
        return;
    }
    // The address Home Assistant gave carries its own access token: no Authorization header.
    m_fetch = new HTTPFetch(m_connection.session, QNetworkRequest(m_url), RequestPolicy(),
                            {m_connection.idle, std::min(m_connection.total, remaining)}, this);
    m_fetch->start([this](HTTPFetch::Result result) {
        m_fetch->deleteLater();
        m_fetch = nullptr;
        const auto* answer = std::get_if<HTTPFetch::Answer>(&result);
        if (answer && answer->status == 200) {
            finish(true);
            return;
        }
        // Still being prepared (or not reachable just now): again after the pause, within the time.
        const auto left = std::chrono::milliseconds(m_deadline.remainingTime());
        if (m_deadline.hasExpired() || left <= std::chrono::milliseconds(0))
            finish(false);
        else
            m_pause->start(std::min(m_pause->intervalAsDuration(), left));
    });
}

void PlaylistWait::finish(bool served)
{
    if (m_finished)
        return;
    m_finished = true;
    m_pause->stop();
    QMetaObject::invokeMethod(
        this,
        [this, served] {
            if (Done done = std::exchange(m_done, nullptr))
                done(served); // may delete this wait: nothing after it
        },
        Qt::QueuedConnection);
}
