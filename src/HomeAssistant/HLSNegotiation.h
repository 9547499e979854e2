#pragma once

#include "HomeAssistant/HomeAssistant.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QTimer;
class QWebSocket;

// One request for a live HLS stream over Home Assistant's WebSocket API: the greeting read and
// let go, "auth" with the user's token, then "camera/stream" (id 1, format "hls"); the next
// message is the answer. A frame holding a JSON array counts as its messages, in order. The
// socket is closed with "going away" (1001) however the exchange ends, and a stretch without any
// message as long as the connection's idle time ends it. Main thread; reports once through the
// callback given to start(), never from inside start(), and not at all once destroyed.
class HLSNegotiation : public QObject {
public:
    using Done = std::function<void(HomeAssistant::Result<QUrl>)>;

    HLSNegotiation(const HomeAssistant::Connection& connection, QUrl base, QString token, QString entity,
                   QObject* parent = nullptr);
    ~HLSNegotiation() override;
    HLSNegotiation(const HLSNegotiation&) = delete;
    HLSNegotiation& operator=(const HLSNegotiation&) = delete;

    void start(Done done);

    // Where the WebSocket API of the server at `base` is: "/api/websocket" on its host (whatever
    // path `base` has), "wss" for https and "ws" otherwise; none when `base` has no host.
    static std::optional<QUrl> websocketURL(const QUrl& base);
    // The playlist address in an answer's "url", resolved against `base` (its scheme, host and
    // port; never its user information); none when it is not a web address or lies outside the
    // origin (scheme, host and port) of `base`.
    static std::optional<QUrl> playlistURL(const QUrl& base, const QString& text);

private:
    enum class Step { Greeting, Authenticating, Requesting, Finished };

    void received(const QByteArray& bytes);
    void handle(const QJsonObject& message);
    void send(const QJsonObject& message);
    void failed(const QString& description);
    void finish(HomeAssistant::Result<QUrl> result);

    const HomeAssistant::Connection m_connection;
    const QUrl m_base;
    const QString m_token;
    const QString m_entity;
    Done m_done;
    QWebSocket* m_socket = nullptr;
    QTimer* m_idle = nullptr;
    Step m_step = Step::Greeting;
};
