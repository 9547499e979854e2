#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

// GStreamer's RTSP server (tests/support/rtsp_server.py) as a child process on 127.0.0.1, any
// free port. It runs under the system's Python, for which Debian installs GStreamer's bindings.
class RTSPServer : public QObject {
    Q_OBJECT
public:
    enum class Auth { Basic, Digest };

    explicit RTSPServer(QObject* parent = nullptr);
    ~RTSPServer() override;

    // Starts the server with the script's options and waits (at most 30 s) until it listens.
    // The options are the script's ("--size", "640x480", ...) or those below, added together:
    // start(RTSPServer::h264() + RTSPServer::udpOnly()). False when it cannot run here; error()
    // then says why.
    bool start(const QStringList& options = {});
    void stop();

    // H.264 (a looped clip that ffmpeg encodes when the server starts) instead of RTP JPEG.
    static QStringList h264();
    // A second stream beside the picture: G.711 audio, as many cameras send.
    static QStringList audio();
    // Only RTP over UDP: a SETUP asking for TCP gets "461 Unsupported transport". tcpOnly() is
    // the converse.
    static QStringList udpOnly();
    static QStringList tcpOnly();
    // Every request needs these credentials; wrong or missing ones get 401.
    static QStringList credentials(const QString& user, const QString& password, Auth auth = Auth::Digest);
    // This long after a client's PLAY the server sends it nothing more and answers none of its
    // requests, and keeps its connection open: a camera that lost power or its network.
    static QStringList stallAfter(std::chrono::milliseconds delay);

    // rtsp://127.0.0.1:PORT/cam
    QString url() const;
    // rtsp://USER:PASSWORD@127.0.0.1:PORT/cam, each percent-encoded as an address needs.
    QString url(const QString& user, const QString& password) const;
    QString error() const { return m_error; }

    static QString scriptPath();

private:
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
