#include "Stream/SnapshotLoop.h"

#include "Sources/CameraSource.h"
#include "Stream/BootTimer.h"
#include "Stream/DecodeImage.h"
#include "Stream/MJPEGConnection.h"
#include "Stream/StreamController.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent>

#include <chrono>
#include <cmath>

SnapshotLoop::SnapshotLoop(StreamController& controller, QNetworkRequest request, double interval,
                           std::optional<int> maxPixelSize, int64_t gen)
    : m_controller(controller)
    , m_request(std::move(request))
    // A damaged settings value must not stall the loop for ever: at most a day between fetches.
    , m_interval(std::isnan(interval) ? 0.2 : std::clamp(interval, 0.2, 86400.0))
    , m_maxPixelSize(maxPixelSize)
    , m_gen(gen)
    , m_manager(new QNetworkAccessManager(this))
    , m_sleep(new BootTimer(this))
{
    m_manager->setCache(nullptr);
    connect(m_sleep, &BootTimer::timeout, this, &SnapshotLoop::fetch);
}

SnapshotLoop::~SnapshotLoop() { cancel(); }

void SnapshotLoop::begin() { fetch(); }

void SnapshotLoop::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_sleep->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

bool SnapshotLoop::current() const
{
    return !m_cancelled && m_controller.generation() == m_gen && !m_controller.playerReady();
}

void SnapshotLoop::fetch()
{
    if (m_cancelled)
        return;
    m_tooLarge = false;
    QNetworkRequest request = m_request;
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxBody && m_reply) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &SnapshotLoop::fetched);
}

void SnapshotLoop::fetched()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    if (m_cancelled)
        return;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (m_tooLarge) {
        if (current())
            m_controller.showFailure(QStringLiteral("The response is not an image."), m_gen);
        pause();
        return;
    }
    if (status.isValid() && (code < 200 || code > 299)) {
        if (current())
            m_controller.showFailure(httpMessage(code), m_gen);
        pause();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        QString text;
        switch (reply->error()) {
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            text = QStringLiteral("The request timed out.");
            break;
        case QNetworkReply::ProtocolUnknownError:
            text = QStringLiteral("The address is not valid.");
            break;
        default:
            text = redactAddresses(reply->errorString()).trimmed();
            if (text.isEmpty() || text == u"Unknown error")
                text = QStringLiteral("The connection to the camera failed.");
            // Worded as on a stream: the platform's sentences ("Connection refused") get a full stop.
            else if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
                text += u'.';
        }
        if (current())
            m_controller.showFailure(text, m_gen);
        pause();
        return;
    }

    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        watcher->deleteLater();
        decoded(watcher->result());
    });
    // The decode is not cancelled with the loop; its result is dropped with the watcher.
    watcher->setFuture(QtConcurrent::run(decodeImage, reply->readAll(), m_maxPixelSize));
}

void SnapshotLoop::decoded(const QImage& image)
{
    if (m_cancelled)
        return;
    if (current()) {
        if (image.isNull())
            m_controller.showFailure(QStringLiteral("The response is not an image."), m_gen);
        else
            m_controller.deliver(image, m_gen);
    }
    pause();
}

void SnapshotLoop::pause()
{
    // An observer of the status or the picture may have stopped the controller meanwhile.
    if (m_cancelled)
        return;
    m_sleep->start(std::chrono::milliseconds(static_cast<int64_t>(std::llround(m_interval * 1000))));
}
