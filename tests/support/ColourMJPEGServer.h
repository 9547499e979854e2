#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A camera on 127.0.0.1 that streams one single-colour picture as MJPEG (the framing of
// ustreamer and mjpg-streamer: HTTP/1.0, no length, the body ends when the connection
// closes), ten times a second. It records every connection and when its peer closes it.
class ColourMJPEGServer : public QObject {
    Q_OBJECT
public:
    explicit ColourMJPEGServer(QColor colour, QSize size = {320, 240}, QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString url() const;
    int connections() const { return m_connections; }
    int openConnections() const;
    int closedConnections() const { return m_closed; }
    qint64 framesSent() const { return m_frames; }

signals:
    void connectionClosed();

private:
    void sendFrames();

    QTcpServer m_server;
    QTimer m_tick;
    QByteArray m_jpeg;
    QList<QPointer<QTcpSocket>> m_clients;
    int m_connections = 0;
    int m_closed = 0;
    qint64 m_frames = 0;
};
