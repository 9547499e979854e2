#include "Net/HTTPFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// A streamed body: what one hand-over takes at most, and what waits in the reply for a held receiver.
constexpr qint64 kStreamRead = 256 * 1024;
constexpr qint64 kStreamBuffer = 1024 * 1024;

} // namespace

HTTPFetch::HTTPFetch(QNetworkAccessManager& manager, QNetworkRequest request, RequestPolicy policy,
                     Limits limits, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_request(std::move(request))
    , m_policy(policy)
    , m_limits(limits)
    , m_deadline(new QTimer(this))
{
    // The reply's own transfer timeout counts only silence; this one counts the whole fetch. A
    // precise timer: a coarse one may fire 5 % late.
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) {
            m_timedOut = true;
            m_reply->abort();
        }
    });
}

HTTPFetch::~HTTPFetch() { abort(); }

void HTTPFetch::start(DoneCallback done)
{
    m_done = std::move(done);
    auto first = m_policy.first(m_request);
    if (auto* failure = std::get_if<RequestFailure>(&first)) {
        // Answered like any other failure: later, never from inside start().
        QMetaObject::invokeMethod(
            this, [this, failure = *failure] { finish(failure); }, Qt::QueuedConnection);
        return;
    }
    m_deadline->start(m_limits.total);
    send(std::get<RequestPolicy::Step>(first));
}

void HTTPFetch::start(Stream stream, DoneCallback done)
{
    m_stream = std::move(stream);
    start(std::move(done));
}

void HTTPFetch::hold(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    if (held || !m_reply || m_ended)
        return;
    // Later: the receiver may be in the middle of its own work.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_held)
                return;
            pass();
            if (m_finishPending && !m_held) {
                m_finishPending = false;
                replyFinished();
            }
        },
        Qt::QueuedConnection);
}

void HTTPFetch::pass()
{
    if (!m_reply || m_ended || m_held || !m_headPassed)
        return;
    const QPointer<HTTPFetch> alive(this);
    while (alive && m_reply && !m_ended && !m_held && m_reply->bytesAvailable() > 0) {
        const QByteArray bytes = m_reply->read(kStreamRead);
        m_stream->body(bytes);
    }
}

void HTTPFetch::abort()
{
    m_ended = true;
    m_deadline->stop();
    dropReply();
}

void HTTPFetch::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void HTTPFetch::send(const RequestPolicy::Step& step)
{
    m_step = step;
    m_tooLarge = false;
    m_certificateRefused = false;
    QNetworkRequest request(step.url);
    for (const auto& [name, value] : step.headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(int(m_limits.idle.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (!m_stream && received > m_limits.maxBody && m_reply && !m_tooLarge) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::sslErrors, this, [this] { m_certificateRefused = true; });
    if (m_limits.headOnly || m_stream)
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &HTTPFetch::headArrived);
    if (m_stream) {
        // What waits for a held receiver: the reply stops reading from its socket beyond this.
        m_reply->setReadBufferSize(kStreamBuffer);
        connect(m_reply, &QNetworkReply::readyRead, this, &HTTPFetch::pass);
    }
    connect(m_reply, &QNetworkReply::finished, this, &HTTPFetch::replyFinished);
}

void HTTPFetch::headArrived()
{
    if (!m_reply || m_ended)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    if (RequestPolicy::isRedirect(code) && !m_reply->rawHeader("Location").isEmpty()) {
        const QByteArray location = m_reply->rawHeader("Location");
        dropReply();
        auto next = m_policy.redirect(m_step, location, m_redirects);
        if (auto* failure = std::get_if<RequestFailure>(&next))
            return finish(*failure);
        ++m_redirects;
        send(std::get<RequestPolicy::Step>(next));
        return;
    }
    if (!m_stream)
        return finish(Answer{code, {}, m_step, m_reply->rawHeaderPairs()});
    if (m_headPassed)
        return;
    m_headPassed = true;
    m_deadline->stop(); // the head came in time: from here on only silence counts
    const QPointer<HTTPFetch> alive(this);
    m_stream->head(Answer{code, {}, m_step, m_reply->rawHeaderPairs()}, *m_reply);
    if (alive)
        pass();
}

void HTTPFetch::replyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply || m_ended)
        return;
    if (m_stream) {
        // A head that came with the end (a short answer) has not been passed on yet.
        const QPointer<HTTPFetch> alive(this);
        if (!m_headPassed && !m_timedOut &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            headArrived();
        if (!alive || m_reply != reply || m_ended)
            return;
        pass();
        if (!alive || m_ended)
            return;
        if (m_held && reply->bytesAvailable() > 0) {
            m_finishPending = true;
            return;
        }
    }
    m_reply = nullptr;
    reply->deleteLater();

    if (m_timedOut)
        return finish(RequestFailure{RequestFailure::Kind::TimedOut});
    if (m_tooLarge)
        return finish(RequestFailure{RequestFailure::Kind::TooLarge});
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    if (status.isValid() && RequestPolicy::isRedirect(code) && !reply->rawHeader("Location").isEmpty()) {
        auto next = m_policy.redirect(m_step, reply->rawHeader("Location"), m_redirects);
        if (auto* failure = std::get_if<RequestFailure>(&next))
            return finish(*failure);
        ++m_redirects;
        send(std::get<RequestPolicy::Step>(next));
        return;
    }
    // An error status is an answer for the caller to read; an answer broken off is a failure.
    if (status.isValid() && (code < 200 || code > 299))
        return finish(
            Answer{code, m_stream ? QByteArray() : reply->readAll(), m_step, reply->rawHeaderPairs()});
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return finish(
            Answer{code, m_stream ? QByteArray() : reply->readAll(), m_step, reply->rawHeaderPairs()});
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // Our own aborts are disconnected first, so a cancelled reply is the idle timeout.
        return finish(RequestFailure{RequestFailure::Kind::Idle});
    case QNetworkReply::SslHandshakeFailedError:
        if (m_certificateRefused)
            return finish(RequestFailure{RequestFailure::Kind::UntrustedCertificate});
        return finish(RequestFailure{RequestFailure::Kind::Network, 0, reply->errorString()});
    default: return finish(RequestFailure{RequestFailure::Kind::Network, 0, reply->errorString()});
    }
}

void HTTPFetch::finish(Result result)
{
    if (m_ended)
        return;
    m_ended = true;
    m_deadline->stop();
    dropReply();
    if (m_done)
        m_done(std::move(result)); // may delete this fetch: nothing after it
}
