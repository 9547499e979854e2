#include "HomeAssistant/HLSNegotiation.h"

#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

namespace {

// Home Assistant's messages are small; a state dump is the largest a server sends unasked.
constexpr quint64 kMaxMessage = 4 * 1024 * 1024;
// How long a closed socket may wait for the server's half of the closing handshake.
constexpr std::chrono::seconds kClosingGrace{2};

QString noStream() { return QStringLiteral("Home Assistant did not provide a live stream for this camera."); }

// Says "going away" to the server and lets the socket finish the closing handshake by itself;
// it goes when the server has closed too, after a grace time at the latest, or with the
// application.
void closeGoingAway(QWebSocket* socket)
{
    socket->disconnect();
    socket->setParent(QCoreApplication::instance());
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kClosingGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace

HLSNegotiation::HLSNegotiation(const HomeAssistant::Connection& connection, QUrl base, QString token,
                               QString entity, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
    , m_base(std::move(base))
    , m_token(std::move(token))
    , m_entity(std::move(entity))
    , m_idle(new QTimer(this))
{
    m_idle->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this,
            [this] { failed(QStringLiteral("Home Assistant did not answer in time.")); });
}

HLSNegotiation::~HLSNegotiation()
{
    m_done = nullptr;
    if (m_socket)
        closeGoingAway(std::exchange(m_socket, nullptr));
}

std::optional<QUrl> HLSNegotiation::websocketURL(const QUrl& base)
{
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    QUrl url = base;
    url.setScheme(base.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/api/websocket"));
    url.setFragment(QString());
    // The token travels in the "auth" message; user information in the address is never sent.
    url = url.adjusted(QUrl::RemoveUserInfo);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> HLSNegotiation::playlistURL(const QUrl& base, const QString& text)
{
    const QUrl relative(text, QUrl::StrictMode);
    if (text.isEmpty() || !relative.isValid())
        return std::nullopt;
    const QUrl origin = base.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QUrl url = origin.resolved(relative);
    // It goes to the player and the browser: only a web address will do.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return std::nullopt;
    // The address holds the stream's token, and the player asks for it without further ado: only
    // the server the user configured may have it, never another host nor plain http in place of
    // https.
    if (!RequestPolicy::sameOrigin(url, base))
        return std::nullopt;
    return url;
}

void HLSNegotiation::start(Done done)
{
    m_done = std::move(done);
    const auto url = websocketURL(m_base);
    if (!url) {
        finish(HomeAssistant::Failure{QStringLiteral("The Home Assistant address is not valid.")});
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
    // The server may greet before anyone listens: the handlers are in place before the socket opens.
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& message) { received(message.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &HLSNegotiation::received);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        failed(RequestFailure::networkText(m_socket->errorString(),
                                           QStringLiteral("Home Assistant could not be reached.")));
    });
    connect(m_socket, &QWebSocket::disconnected, this,
            [this] { failed(QStringLiteral("Home Assistant closed the connection.")); });
    m_idle->start(m_connection.idle);
    m_socket->open(QNetworkRequest(*url));
}

void HLSNegotiation::received(const QByteArray& bytes)
{
    if (m_step == Step::Finished)
        return;
    m_idle->start(m_connection.idle);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        finish(HomeAssistant::notJSON());
        return;
    }
    if (!document.isArray()) {
        handle(document.object()); // anything but an object reads as an empty one
        return;
    }
    // Several messages in one frame, handled one after the other until the exchange is over.
    const QJsonArray messages = document.array();
    for (const QJsonValue& message : messages) {
        if (m_step == Step::Finished)
            return;
        handle(message.toObject());
    }
}

void HLSNegotiation::handle(const QJsonObject& message)
{
    switch (m_step) {
    case Step::Greeting:
        m_step = Step::Authenticating;
        send({{QStringLiteral("type"), QStringLiteral("auth")}, {QStringLiteral("access_token"), m_token}});
        return;
    case Step::Authenticating:
        if (message.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("auth_ok"))) {
            finish(HomeAssistant::Failure{QStringLiteral("Home Assistant rejected the token.")});
            return;
        }
        m_step = Step::Requesting;
        send({{QStringLiteral("id"), 1},
              {QStringLiteral("type"), QStringLiteral("camera/stream")},
              {QStringLiteral("entity_id"), m_entity},
              {QStringLiteral("format"), QStringLiteral("hls")}});
        return;
    case Step::Requesting: {
        // The next message is the answer, whatever its id.
        const QJsonValue result = message.value(QStringLiteral("result"));
        const QJsonValue url = result.toObject().value(QStringLiteral("url"));
        if (message.value(QStringLiteral("success")) == QJsonValue(true) && result.isObject() &&
            url.isString()) {
            if (const auto playlist = playlistURL(m_base, url.toString())) {
                finish(*playlist);
                return;
            }
        }
        const QJsonValue error =
            message.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
        // The server's own words may quote the camera's address.
        finish(HomeAssistant::Failure{error.isString() ? redactAddresses(error.toString()) : noStream()});
        return;
    }
    case Step::Finished: return;
    }
}

void HLSNegotiation::send(const QJsonObject& message)
{
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void HLSNegotiation::failed(const QString& description) { finish(HomeAssistant::Failure{description}); }

void HLSNegotiation::finish(HomeAssistant::Result<QUrl> result)
{
    if (m_step == Step::Finished)
        return;
    m_step = Step::Finished;
    m_idle->stop();
    if (m_socket)
        closeGoingAway(std::exchange(m_socket, nullptr));
    // Always from a later turn: an error may come while start() still runs.
    QMetaObject::invokeMethod(
        this,
        [this, result = std::move(result)]() mutable {
            if (Done done = std::exchange(m_done, nullptr))
                done(std::move(result)); // may delete this negotiation: nothing after it
        },
        Qt::QueuedConnection);
}
