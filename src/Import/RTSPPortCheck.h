#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTcpSocket;
class QTimer;

// Whether an RTSP server answers on a host's port: an OPTIONS request that must be answered
// with an RTSP status line within the time given (whatever the status: a server that wants a
// password is still an RTSP server). Sends no credentials. Reports once, on a later turn of the
// event loop, unless destroyed first. Main thread.
class RTSPPortCheck : public QObject {
public:
    explicit RTSPPortCheck(QObject* parent = nullptr);
    ~RTSPPortCheck() override;

    void start(const QString& host, int port, std::chrono::milliseconds timeout,
               std::function<void(bool)> done);

private:
    void finish(bool answered);

    QTcpSocket* m_socket;
    QTimer* m_deadline;
    std::function<void(bool)> m_done;
    QByteArray m_received;
    bool m_ended = false;
};
