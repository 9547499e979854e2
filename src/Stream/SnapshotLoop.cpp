#include "Stream/SnapshotLoop.h"

#include "Net/RequestFailure.h"
#include "Stream/BootTimer.h"
#include "Stream/DecodeImage.h"
#include "Stream/Durations.h"
#include "Stream/StreamController.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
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
    , m_deadline(new QTimer(this))
{
    m_manager->setCache(nullptr);
    connect(m_sleep, &BootTimer::timeout, this, &SnapshotLoop::fetch);
    // The reply's own transfer timeout counts only silence; this one counts the whole fetch,
    // so a server trickling its answer cannot hold the loop either.
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) {
            m_timedOut = true;
            m_reply->abort();
        }
    });
}

SnapshotLoop::~SnapshotLoop() { cancel(); }

void SnapshotLoop::begin() { fetch(); }

void SnapshotLoop::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_sleep->stop();
    m_deadline->stop();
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
    m_redirects = 0;
    m_timedOut = false;
    m_deadline->start(Durations::current().requestTimeout);
    QNetworkRequest request = m_request;
    // The address's user and password are in the request's headers already (as the camera's
    // credentials); left in the address, the network manager would offer them on its own.
    request.setUrl(request.url().adjusted(QUrl::RemoveUserInfo));
    send(request);
}

void SnapshotLoop::send(const QNetworkRequest& request)
{
    m_tooLarge = false;
    m_current = request;
    QNetworkRequest sent = request;
    // Redirects are followed here, by the rules of every request: the manager's own policy would
    // take the camera's Authorization to whatever server a redirect names.
    sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    sent.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    sent.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    m_reply = m_manager->get(sent);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxBody && m_reply) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &SnapshotLoop::fetched);
}

namespace {

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

int defaultPort(const QUrl& url) { return url.scheme() == u"https" ? 443 : 80; }

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

constexpr int kMaxRedirects = 5;

} // namespace

bool SnapshotLoop::redirected(QNetworkReply& reply, int code)
{
    const QByteArray location = reply.rawHeader("Location");
    if (!isRedirect(code) || location.isEmpty())
        return false;
    const QUrl from = m_current.url();
    const QUrl next = from.resolved(QUrl::fromEncoded(location)).adjusted(QUrl::RemoveUserInfo);
    if (!next.isValid() || (next.scheme() != u"http" && next.scheme() != u"https")) {
        failed(QStringLiteral("The camera's answer is not valid HTTP."));
        return true;
    }
    if (from.scheme() == u"https" && next.scheme() == u"http") {
        failed(QStringLiteral("The address redirects from https to an unencrypted address."));
        return true;
    }
    if (++m_redirects > kMaxRedirects) {
        failed(QStringLiteral("The address redirects too many times."));
        return true;
    }
    QNetworkRequest request = m_current;
    request.setUrl(next);
    if (!sameOrigin(from, next)) {
        // A token or password is for the server it was given for, not wherever that one points.
        request.setRawHeader("Authorization", QByteArray());
        request.setRawHeader("Cookie", QByteArray());
    }
    send(request);
    return true;
}

void SnapshotLoop::failed(const QString& message)
{
    m_deadline->stop();
    if (current())
        m_controller.showFailure(message, m_gen);
    pause();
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
    if (m_timedOut)
        return failed(QStringLiteral("The request timed out."));
    if (m_tooLarge)
        return failed(QStringLiteral("The response is not an image."));
    if (status.isValid() && redirected(*reply, code))
        return;
    m_deadline->stop();
    if (status.isValid() && (code < 200 || code > 299))
        return failed(httpMessage(code));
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
        }
        return failed(text);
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
