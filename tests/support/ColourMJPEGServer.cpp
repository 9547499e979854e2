/*
 * Serves one JPEG picture, encoded once in the constructor, to every client that connects. A new
 * connection gets the response header at once, and from then on the timer has sendFrames() write
 * the same part to each connected client. Everything runs from signals, so the thread's event loop
 * must be running for connections and frames to happen.
 */
#include "ColourMJPEGServer.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

namespace {
const QByteArray kBoundary = "boundarydonotcross";
}

ColourMJPEGServer::ColourMJPEGServer(QColor colour, QSize size, QObject* parent)
    : QObject(parent)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QBuffer buffer(&m_jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);

    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            // Entries are never taken out of the list. Once a closed socket is deleted its
            // QPointer turns null, which is why the loops over the list test for it.
            m_clients.append(socket);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Counted before the signal goes out, so a slot already sees the new number.
                ++m_closed;
                socket->deleteLater();
                emit connectionClosed();
            });
            // The request is read and ignored: every path is the stream.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            // The first boundary goes out with the header and each part ends with the next one, so
            // a reader can tell that a picture is complete without waiting for another.
            socket->write("HTTP/1.0 200 OK\r\nServer: ColourMJPEGServer\r\nConnection: close\r\n"
                          "Content-Type: multipart/x-mixed-replace;boundary=" +
                          kBoundary + "\r\n\r\n--" + kBoundary + "\r\n");
        }
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_tick.setInterval(100);
    connect(&m_tick, &QTimer::timeout, this, &ColourMJPEGServer::sendFrames);
    m_tick.start();
}

QString ColourMJPEGServer::url() const { return QStringLiteral("http://127.0.0.1:%1/stream").arg(port()); }

int ColourMJPEGServer::openConnections() const
{
    int open = 0;
    for (const auto& client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

void ColourMJPEGServer::sendFrames()
{
    const QByteArray part =
        "Content-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(m_jpeg.size()) + "\r\n\r\n" +
        m_jpeg + "\r\n--" + kBoundary + "\r\n";
    for (const auto& client : std::as_const(m_clients)) {
        // A reader that does not keep up gets no more until it has caught up.
        if (client && client->state() == QAbstractSocket::ConnectedState &&
            client->bytesToWrite() < 4 * part.size()) {
            // With a part of 10,000 bytes, a client is written to only while fewer than 40,000 are
            // waiting. Frames are counted per client, so one tick with two clients can add 2.
            client->write(part);
            ++m_frames;
        }
    }
}
