#pragma once

#include "Net/RequestFailure.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QTcpServer;

// The one server a player child talks to: plain HTTP on 127.0.0.1, for one camera. Each request
// of the player (playlist, segment, key, a range of an MP4) is made again by Vistrel under the
// request policy: certificates verified, at most five redirects and none from https to http, the
// camera's headers only to the camera's own origin, the head within its time and no long silence.
// Playlists come back rewritten so that every address they name leads through the relay as well,
// so libmpv itself never reaches the network and never holds the camera's credentials.
//
// Anyone on the machine can connect to a port on 127.0.0.1, so the relay answers only paths that
// begin with its secret: 128 random bits, made for this relay and handed to the child over its
// channel only (never a command line or the environment, which other users may read). A local
// process without the secret gets "404" and never the credentials. Main thread.
class PlayerRelay : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds head; // a request's answer must have begun by then (its head)
        std::chrono::milliseconds idle; // a body without any byte for this long has failed
    };
    // The largest playlist passed on: a playlist is read whole before it is rewritten.
    static constexpr qsizetype kMaxPlaylist = 4 * 1024 * 1024;
    // Requests at once; more are refused (the player makes a few).
    static constexpr int kMaxConnections = 32;

    PlayerRelay(QNetworkAccessManager& network, const QUrl& camera, QMap<QString, QString> headers,
                Limits limits, QObject* parent = nullptr);
    ~PlayerRelay() override;

    // Listens on 127.0.0.1 (any free port); false when it cannot.
    bool listen();
    // The relay's address for the camera's own.
    QByteArray entry() const { return relayed(m_camera); }
    // The relay's address for an address a playlist names.
    QByteArray relayed(const QUrl& address) const;
    // Why the newest request of the relay failed, if it did (a later success forgets it).
    const std::optional<RequestFailure>& lastFailure() const { return m_lastFailure; }

    // The address a request target of the relay's stands for (a query the player added goes with
    // it), when its path carries the secret.
    std::optional<QUrl> address(const QByteArray& target) const;
    // The camera's headers for address: only when it is on the camera's own origin.
    QMap<QString, QString> headersFor(const QUrl& address) const;
    QNetworkAccessManager& network() const { return m_network; }
    const Limits& limits() const { return m_limits; }
    void noteFailure(const std::optional<RequestFailure>& failure) { m_lastFailure = failure; }

private:
    QNetworkAccessManager& m_network;
    const QUrl m_camera;
    const QMap<QString, QString> m_headers;
    const Limits m_limits;
    QTcpServer* m_server;
    QByteArray m_secret; // hexadecimal
    std::optional<RequestFailure> m_lastFailure;
};
