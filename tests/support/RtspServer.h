#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// GStreamer's RTSP server (tests/support/rtsp_server.py) as a child process on 127.0.0.1, any
// free port. It runs under the system's Python, for which Debian installs GStreamer's bindings.
class RtspServer : public QObject {
    Q_OBJECT
public:
    explicit RtspServer(QObject* parent = nullptr);
    ~RtspServer() override;

    // Starts the server with the script's options ("--size", "640x480", ...) and waits (at most
    // 30 s) until it listens. False when it cannot run here; error() then says why.
    bool start(const QStringList& options = {});
    void stop();

    // rtsp://127.0.0.1:PORT/cam
    QString url() const;
    QString error() const { return m_error; }

    static QString scriptPath();

private:
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
