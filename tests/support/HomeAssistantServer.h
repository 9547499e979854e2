#pragma once

#include "ServerProcess.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A whole Home Assistant server on 127.0.0.1 for the live side of Home Assistant cameras, run
// from tests/support/home_assistant_server.py as a child process (so that it answers while a
// test blocks on a process of its own): the WebSocket API at "/api/websocket" on the host, REST
// states and the MJPEG camera proxy under the prefix, and HLS streams whose master playlist
// long-polls until the stream is ready and whose playlists always come gzipped, with segments
// made by ffmpeg at test time. It behaves as the real server does on the wire (see
// ../shared/peers.md); FakeHomeAssistant is the in-process REST side for the settings tests.
class HomeAssistantServer : public QObject {
    Q_OBJECT
public:
    // What camera/stream gives for an entity.
    enum class Stream {
        Ok,        // a playlist address, served once the stream is ready
        Error,     // success false with an error message
        NoURL,     // success true without a url
        Never,     // a playlist address that is never served (404)
        Elsewhere, // an absolute playlist address on another port of 127.0.0.1, served there
    };
    struct Entity {
        QString id;
        QString state = QStringLiteral("idle");
        QString accessToken = QStringLiteral("0123abcd");
        Stream stream = Stream::Ok;
        QString message; // Error's message
    };
    struct Request {
        QString path; // as sent
        QString authorization;
    };

    explicit HomeAssistantServer(QObject* parent = nullptr);
    ~HomeAssistantServer() override;

    // Before start(): the server's settings.
    QString token = QStringLiteral("secret-token");
    QString prefix;             // in front of REST and proxy paths, e.g. "/ha"
    double readyAfter = 0.5;    // seconds from the stream request until its playlist is served
    double proxyInterval = 0.2; // seconds between two proxy pictures
    int proxyStatus = 200;      // what the camera proxy answers with; other than 200, instead of its stream
    double answerDelay = 0;     // seconds before the answer to the stream request
    int refusals = 0;           // the master playlist answers 404 to this many requests of each stream first
    bool batch = false;         // answers as JSON arrays of messages
    bool garbageGreeting = false;
    QList<Entity> entities;

    QColor proxyColour{200, 40, 40}; // the proxy's picture, 320x180
    // Makes the HLS stream, one colour, `seconds` long, with ffmpeg (bounded to 60 s). Once,
    // before start(); without it the playlist's address is handed out but nothing plays.
    bool makeVideo(const QColor& colour, QSize size = {320, 180}, int seconds = 40);
    // Starts the server and waits (at most 10 s) until it listens.
    bool start();
    void stop();

    // http://127.0.0.1:PORT followed by the prefix: the address a user types.
    QString baseText() const;
    QUrl url(const QString& pathAndQuery) const;

    const QList<Request>& requests() const { return m_requests; }
    int requests(const QString& pathPrefix) const;
    // Proxy streams that ended, by path prefix.
    int closed(const QString& pathPrefix) const;
    int webSocketsOpened() const { return m_opened; }
    // The close code of each WebSocket connection that ended ("none" when the client sent none).
    const QStringList& closeCodes() const { return m_closeCodes; }
    // The messages the clients sent, as JSON text.
    const QStringList& webSocketMessages() const { return m_messages; }
    // Entities whose HLS stream was handed out, in order.
    const QStringList& streams() const { return m_streams; }

    static QString scriptPath();

signals:
    void event(const QString& line);

private:
    void handleLine(const QString& line);

    QTemporaryDir m_root;
    QList<Request> m_requests;
    QStringList m_closed;
    QStringList m_closeCodes;
    QStringList m_messages;
    QStringList m_streams;
    int m_opened = 0;
    // Last: it goes first, and no line reaches the lists above once they are gone.
    ServerProcess m_server{[this](const QString& line) { handleLine(line); }};
};
