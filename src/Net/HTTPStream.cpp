#include "Net/HTTPStream.h"

#include "Platform/TimingLog.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

HTTPStream::HTTPStream(const QNetworkRequest& request, Timeouts timeouts, BodyCallback onBody,
                       EndCallback onEnd, QObject* parent)
    : QObject(parent)
    , m_request(request)
    , m_timeouts(timeouts)
    , m_onBody(std::move(onBody))
    , m_onEnd(std::move(onEnd))
{
}

HTTPStream::~HTTPStream() { abort(); }

QByteArray HTTPStream::requestHead(const QUrl& url, const RequestPolicy::Headers& headers)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0 && url.port() != RequestPolicy::defaultPort(url))
        host += ':' + QByteArray::number(url.port());

    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // Credentials come only with the headers given (the camera's own, made from its token or its
    // address's user and password); the address itself adds none.
    bool userAgent = false;
    for (const auto& [name, value] : headers) {
        userAgent = userAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!userAgent)
        head += "User-Agent: Mozilla/5.0\r\n";
    head += "Accept: */*\r\nConnection: close\r\n\r\n";
    return head;
}

void HTTPStream::start()
{
    // Reads only note the time; the timer, armed for the earliest deadline, re-arms itself for
    // what is left when it finds the connection active. A precise timer: a coarse one may fire
    // 5 % late, 0.75 s of 15.
    m_timeoutCheck = new QTimer(this);
    m_timeoutCheck->setSingleShot(true);
    m_timeoutCheck->setTimerType(Qt::PreciseTimer);
    connect(m_timeoutCheck, &QTimer::timeout, this, [this] { checkTimeouts(); });
    auto first = m_policy.first(m_request);
    if (auto* failure = std::get_if<RequestFailure>(&first)) {
        finish(*failure);
        return;
    }
    connectTo(std::get<RequestPolicy::Step>(std::move(first)));
}

void HTTPStream::connectTo(const RequestPolicy::Step& step)
{
    TimingLog::mark("connect");
    m_step = step;
    const QUrl& url = m_step.url;
    m_reader = std::make_unique<HTTPResponseReader>(
        [this](const HTTPResponseReader::Head& head) { return takeHead(head); },
        [this](std::span<const QByteArrayView> body) { m_onBody(body); });
    m_sinceActivity.start();
    m_sinceRequest.start();
    m_received = false;
    m_timeoutCheck->start(std::min(m_timeouts.idle, m_timeouts.head));

    const auto port = quint16(url.port(RequestPolicy::defaultPort(url)));
    if (url.scheme() == u"https") {
        auto* socket = new QSslSocket(this);
        // A TLS socket reads ahead into its own buffer; bounded, a slow decoder still pushes back.
        socket->setReadBufferSize(m_readSize);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, [this] { onConnected(); });
        socket->connectToHostEncrypted(url.host(), port);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, [this] { onConnected(); });
        // Unbuffered: reads come straight from the socket into our buffer.
        m_socket->connectToHost(url.host(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    connect(m_socket, &QIODevice::readyRead, this, [this] { onReadable(); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { onSocketError(); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onDisconnected(); });
}

void HTTPStream::onConnected()
{
    if (m_ended || !m_socket)
        return;
    m_sinceActivity.restart();
    m_socket->write(requestHead(m_step.url, m_step.headers));
}

void HTTPStream::setReadSize(qsizetype bytes)
{
    m_readSize = std::clamp(bytes, kMinReadSize, kMaxReadSize);
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket.data()))
        tls->setReadBufferSize(m_readSize);
}

void HTTPStream::onReadable()
{
    if (m_ended || !m_socket || !m_reader)
        return;
    // The body of one read is handed on at once; a reader that falls behind leaves the rest in the
    // socket, which pushes back on the server.
    if (m_buffer.size() < m_readSize)
        m_buffer.resize(m_readSize);
    const qint64 got = m_socket->read(m_buffer.data(), m_readSize);
    if (got < 0) {
        // An unbuffered socket tells of the server's close (and of other failures) here.
        onSocketError();
        return;
    }
    if (got == 0)
        return;
    m_sinceActivity.restart();
    m_received = true;
    const HTTPResponseReader::State state = m_reader->feed(m_buffer.data(), got);
    if (m_ended)
        return;
    switch (state) {
    case HTTPResponseReader::State::Complete: finish(std::nullopt); break;
    case HTTPResponseReader::State::Broken: finish(RequestFailure{RequestFailure::Kind::Protocol}); break;
    case HTTPResponseReader::State::Stopped:
        if (m_redirect) {
            closeSocket();
            connectTo(*std::exchange(m_redirect, std::nullopt));
        }
        break;
    default: break;
    }
}

bool HTTPStream::takeHead(const HTTPResponseReader::Head& head)
{
    const int code = head.status;
    if (RequestPolicy::isRedirect(code) && !head.location.isEmpty()) {
        auto next = m_policy.redirect(m_step, head.location, m_redirects);
        if (auto* failure = std::get_if<RequestFailure>(&next)) {
            finish(*failure);
            return false;
        }
        ++m_redirects;
        m_redirect = std::get<RequestPolicy::Step>(std::move(next)); // followed once the reader has returned
        return false;
    }
    if (code < 200 || code > 299) {
        finish(RequestFailure{RequestFailure::Kind::HTTPStatus, code});
        return false;
    }
    m_contentType = head.contentType;
    return true;
}

void HTTPStream::onSocketError()
{
    if (m_ended || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    finish(RequestFailure{RequestFailure::Kind::Network, 0, m_socket->errorString()});
}

void HTTPStream::onDisconnected()
{
    if (m_ended || !m_socket)
        return;
    // A buffered (TLS) socket may still hold the last bytes.
    for (int i = 0; i < 64 && !m_ended && m_socket && m_socket->bytesAvailable() > 0; ++i)
        onReadable();
    if (!m_ended)
        finish(std::nullopt);
}

void HTTPStream::checkTimeouts()
{
    if (m_ended)
        return;
    const auto idleLeft = m_timeouts.idle - std::chrono::milliseconds(m_sinceActivity.elapsed());
    if (idleLeft.count() <= 0) {
        finish(RequestFailure{RequestFailure::Kind::Idle});
        return;
    }
    auto next = idleLeft;
    if (m_reader && m_reader->state() == HTTPResponseReader::State::Head) {
        const auto headLeft = m_timeouts.head - std::chrono::milliseconds(m_sinceRequest.elapsed());
        if (headLeft.count() <= 0) {
            // A server that never said a word has been silent all along.
            finish(RequestFailure{m_received ? RequestFailure::Kind::TimedOut : RequestFailure::Kind::Idle});
            return;
        }
        next = std::min(next, headLeft);
    }
    m_timeoutCheck->start(next);
}

void HTTPStream::finish(std::optional<RequestFailure> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    closeSocket();
    if (m_timeoutCheck)
        m_timeoutCheck->stop();
    m_onEnd(failure);
}

void HTTPStream::abort()
{
    m_ended = true;
    closeSocket();
    if (m_timeoutCheck)
        m_timeoutCheck->stop();
}

void HTTPStream::closeSocket()
{
    if (!m_socket)
        return;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
