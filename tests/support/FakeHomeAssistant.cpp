/*
 * Answers HTTP requests on a loopback port from data the test sets, within the test's own event
 * loop. Bytes from each socket collect in a buffer of its own; every complete request head is cut
 * out, recorded, announced by signal and, unless the server is silent, looked up and answered. The
 * lookup checks the token first, then the prefix, the fixed answers and the states. Replies leave
 * at once or byte by byte from a timer, and the connection stays open for further requests.
 */
#include "FakeHomeAssistant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr qsizetype kMaxRequestHead = 64 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}
} // namespace

FakeHomeAssistant::FakeHomeAssistant(QObject* parent)
    : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Taken over from m_server, since m_buffers is destroyed before it: a socket dying
            // with the server could still report its disconnect to the lambda below, which uses
            // m_buffers.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

QUrl FakeHomeAssistant::base() const
{
    return QUrl(u"http://127.0.0.1:%1"_qs.arg(m_server.serverPort()) + m_prefix);
}

QJsonObject FakeHomeAssistant::cameraState(const QString& entityID, const QString& friendlyName,
                                           const QString& state, const QString& accessToken)
{
    QJsonObject attributes{
        {u"access_token"_qs, accessToken},
        {u"entity_picture"_qs, u"/api/camera_proxy/%1?token=%2"_qs.arg(entityID, accessToken)},
        {u"supported_features"_qs, 2}};
    if (!friendlyName.isEmpty())
        attributes.insert(u"friendly_name"_qs, friendlyName);
    // No name is passed because the attributes that would hold it are replaced as a whole on the
    // next line.
    QJsonObject object = otherState(entityID, QString(), state);
    object.insert(u"attributes"_qs, attributes);
    return object;
}

QJsonObject FakeHomeAssistant::otherState(const QString& entityID, const QString& friendlyName,
                                          const QString& state)
{
    QJsonObject attributes;
    if (!friendlyName.isEmpty())
        attributes.insert(u"friendly_name"_qs, friendlyName);
    return {{u"entity_id"_qs, entityID},
            {u"state"_qs, state},
            {u"attributes"_qs, attributes},
            {u"last_changed"_qs, u"2026-01-01T00:00:00+00:00"_qs},
            {u"last_updated"_qs, u"2026-01-01T00:00:00+00:00"_qs},
            {u"context"_qs, QJsonObject{{u"id"_qs, u"01HX"_qs}}}};
}

void FakeHomeAssistant::readFrom(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // abort() emits disconnected at once, and that handler removes the entry buffer refers
            // to, so buffer must not be touched afterwards.
            if (buffer.size() > kMaxRequestHead)
                socket->abort();
            return;
        }
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The 4 covers the blank line's own bytes. Only the head is removed, so requests are
        // expected to carry no body.
        buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request{QString::fromUtf8(requestLine.value(1)), {}};
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
                request.authorization = line.mid(colon + 1).trimmed();
        }
        // Recorded before the signal, so a directly connected slot finds the request in the list.
        // What it changes in silent, answers or states already applies to this request.
        requests.append(request);
        emit requestReceived();
        if (silent)
            continue;
        const Answer reply = answer(request.path, request.authorization);
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += reply.extraHeaders;
        // The length is that of the whole body even when it trickles, so the client knows how much
        // is still to come.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        if (trickleMs <= 0) {
            socket->write(head + reply.body);
            continue;
        }
        socket->write(head);
        // As a child of the socket the timer dies with it and never writes to a deleted one. Each
        // tick sends one byte: 20 bytes at 50 ms take 1 s, and the tick after that stops the
        // timer.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [socket, timer, body = reply.body, sent = qsizetype(0)]() mutable {
                    if (sent < body.size())
                        socket->write(body.mid(sent++, 1));
                    else
                        timer->stop();
                });
        timer->start(trickleMs);
    }
}

FakeHomeAssistant::Answer FakeHomeAssistant::answer(const QString& rawPath,
                                                    const QByteArray& authorization) const
{
    // Checked before the path, so a wrong token gives 401 even for an address that does not exist.
    if (authorization != "Bearer " + m_token.toUtf8())
        return {401, "text/plain; charset=utf-8", "401: Unauthorized"};
    const QString path = QUrl(rawPath).path(QUrl::FullyDecoded);
    // The slash keeps prefix "/ha" from matching "/haus/api/states". With it, "/ha/api/states?x=1"
    // becomes "/api/states" below, the query having been dropped by path().
    if (!path.startsWith(m_prefix + u'/'))
        return {404, "text/plain; charset=utf-8", "404: Not Found"};
    const QString local = path.mid(m_prefix.size());
    if (answers.contains(local))
        return answers.value(local);
    if (local == u"/api/states")
        return {200, "application/json", QJsonDocument(states).toJson(QJsonDocument::Compact)};
    const QString statePrefix = u"/api/states/"_qs;
    if (local.startsWith(statePrefix)) {
        const QString id = local.mid(statePrefix.size());
        for (const QJsonValue& state : states) {
            if (state.toObject().value(u"entity_id"_qs).toString() == id)
                return {200, "application/json",
                        QJsonDocument(state.toObject()).toJson(QJsonDocument::Compact)};
        }
        return {404, "application/json", R"({"message":"Entity not found."})"};
    }
    return {404, "text/plain; charset=utf-8", "404: Not Found"};
}
