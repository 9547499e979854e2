#include "Stream/SnapshotLoop.h"

#include "Decode/DecoderPool.h"
#include "Net/RequestFailure.h"
#include "Stream/BootTimer.h"
#include "Stream/StreamServices.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <chrono>
#include <cmath>

SnapshotLoop::SnapshotLoop(StreamReporter reporter, QNetworkRequest request, double interval,
                           std::optional<int> maxPixelSize, StreamServices& services)
    : m_reporter(std::move(reporter))
    , m_request(std::move(request))
    // Never faster than five fetches a second; and a damaged settings value must not stall the
    // loop for ever: at most a day between fetches.
    , m_interval(std::isnan(interval) ? 0.2 : std::clamp(interval, 0.2, 86400.0))
    , m_maxPixelSize(maxPixelSize)
    , m_services(services)
    , m_sleep(new BootTimer(this))
    , m_decoders(services.decoders)
{
    connect(m_sleep, &BootTimer::timeout, this, &SnapshotLoop::fetch);
}

SnapshotLoop::~SnapshotLoop() { cancel(); }

void SnapshotLoop::begin()
{
    // A picture that comes every minute is no older than usual after a minute.
    const auto threeIntervals = std::chrono::milliseconds(std::llround(3 * m_interval * 1000));
    m_reporter.setStaleAfter(
        std::max<std::chrono::milliseconds>(m_services.durations.staleAfter, threeIntervals));
    fetch();
}

void SnapshotLoop::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_sleep->stop();
    delete m_fetch; // aborts silently
    m_fetch = nullptr;
}

bool SnapshotLoop::current() const { return !m_cancelled && m_reporter.isCurrent(); }

void SnapshotLoop::fetch()
{
    if (m_cancelled)
        return;
    // Silence is bounded by the request's own timeout, the whole fetch by the product's.
    const HTTPFetch::Limits limits{std::chrono::milliseconds(m_request.transferTimeout()),
                                   m_services.durations.requestTimeout};
    m_fetch = new HTTPFetch(m_services.network, m_request, RequestPolicy(), limits, this);
    m_fetch->start([this](HTTPFetch::Result result) { fetched(std::move(result)); });
}

void SnapshotLoop::fetched(HTTPFetch::Result result)
{
    m_fetch->deleteLater();
    m_fetch = nullptr;
    if (m_cancelled)
        return;
    if (const auto* failure = std::get_if<RequestFailure>(&result)) {
        // Whatever is this large is no snapshot.
        failed(failure->kind == RequestFailure::Kind::TooLarge
                   ? QStringLiteral("The response is not an image.")
                   : failure->message());
        return;
    }
    HTTPFetch::Answer& answer = std::get<HTTPFetch::Answer>(result);
    if (answer.status < 200 || answer.status > 299) {
        failed(httpMessage(answer.status));
        return;
    }

    auto* watcher = new QFutureWatcher<Picture>(this);
    connect(watcher, &QFutureWatcher<Picture>::finished, this, [this, watcher] {
        watcher->deleteLater();
        decoded(watcher->result());
    });
    // The decode is not cancelled with the loop; its result is dropped with the watcher. It keeps
    // the pool it decodes with.
    watcher->setFuture(QtConcurrent::run([decoders = m_decoders.pool(), body = std::move(answer.body),
                                          budget = m_maxPixelSize, turn = m_reporter.turn()] {
        return Picture{decoders->decode(body, budget, turn), body, turn};
    }));
}

void SnapshotLoop::failed(const QString& message)
{
    if (current())
        m_reporter.postPassingFailure(message);
    pause();
}

void SnapshotLoop::decoded(const Picture& picture)
{
    if (m_cancelled)
        return;
    if (picture.image.isNull()) {
        failed(QStringLiteral("The response is not an image."));
        return;
    }
    if (current())
        m_reporter.post(picture);
    pause();
}

void SnapshotLoop::pause()
{
    // An observer of the status or the picture may have stopped the controller meanwhile.
    if (m_cancelled)
        return;
    m_sleep->start(std::chrono::milliseconds(static_cast<int64_t>(std::llround(m_interval * 1000))));
}
