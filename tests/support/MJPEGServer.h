#pragma once

#include "ServerProcess.h"

#include <QColor>
#include <QObject>
#include <QScopeGuard>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

// The local HTTP camera server of tests/support/mjpeg_server.py, run as a child process on
// 127.0.0.1 (any free port). It serves the frames added here, in every quirk of real camera
// servers (see the script for paths and parameters), and reports each request and each closed
// connection. Frames "red" and "green" (640x480), "blue" (1280x720) and "thumb" (160x120,
// yellow) are always there.
class MJPEGServer : public QObject {
    Q_OBJECT
public:
    explicit MJPEGServer(QObject* parent = nullptr);
    ~MJPEGServer() override;

    // Before start(): serve https with a certificate for 127.0.0.1 made for this server (the
    // openssl tool makes it). False when it could not be made. The certificate is not trusted by
    // anyone until a test adds certificate() to its TLS configuration.
    bool useTLS();
    QByteArray certificate() const;
    // Adds certificate() to the process's default TLS configuration until the guard goes.
    [[nodiscard]] QScopeGuard<std::function<void()>> trustCertificate() const;

    // Adds a frame before start(); it is served as NAME.
    void addFrame(const QString& name, const QByteArray& jpeg);
    // Starts the server and waits (at most 10 s) until it listens. False when it could not start.
    bool start();
    void stop();

    int port() const { return m_server.port(); }
    // http://127.0.0.1:PORT (https with TLS) followed by pathAndQuery ("/stream?count=1").
    QUrl url(const QString& pathAndQuery) const;
    QString urlText(const QString& pathAndQuery) const;

    // Requests and closed connections so far whose path starts with prefix.
    int requests(const QString& prefix = {}) const;
    int closed(const QString& prefix = {}) const;
    // The Authorization header of each request so far whose path starts with prefix, in order
    // (empty where a request sent none).
    QStringList authorizations(const QString& prefix = {}) const;
    QString framesDir() const { return m_frames.path(); }

    // A JPEG of one colour, made with Qt.
    static QByteArray solidJPEG(const QColor& colour, const QSize& size, int quality = 80);
    // The path of the server script.
    static QString scriptPath();

signals:
    void requestReceived(const QString& path);
    void connectionClosed(const QString& path);

private:
    void handleLine(const QString& line);

    QTemporaryDir m_frames;
    bool m_tls = false;
    QStringList m_requests;
    QList<QPair<QString, QString>> m_authorizations; // path, header
    QStringList m_closed;
    // Last: it goes first, and no line reaches the lists above once they are gone.
    ServerProcess m_server{[this](const QString& line) { handleLine(line); }};
};
