#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A Home Assistant server's REST side on 127.0.0.1, answering the way the real one does:
// "GET <prefix>/api/states" gives the states array, "GET <prefix>/api/states/<entity>" one state
// or 404 {"message":"Entity not found."}, a missing or wrong Bearer token 401 in plain text.
class FakeHomeAssistant : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString path; // as sent, percent-encoded
        QByteArray authorization;
    };
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QByteArray extraHeaders; // whole lines, each ending in "\r\n"
    };

    explicit FakeHomeAssistant(QObject* parent = nullptr);

    // The address to type: http://127.0.0.1:<port> followed by the prefix.
    QUrl base() const;
    void setPrefix(const QString& prefix) { m_prefix = prefix; }
    void setToken(const QString& token) { m_token = token; }

    // The server's states, in the order the server lists them.
    QJsonArray states;
    // Fixed answers by path below the prefix (e.g. "/api/states"), checked after the token.
    QHash<QString, Answer> answers;
    // Accept connections and read requests, but never answer.
    bool silent = false;
    // Send each answer's body one byte at a time, this far apart (0: at once).
    int trickleMs = 0;

    QList<Request> requests;

    // A camera state object as the server sends it; an empty name leaves out "friendly_name".
    static QJsonObject cameraState(const QString& entityID, const QString& friendlyName,
                                   const QString& state = QStringLiteral("idle"),
                                   const QString& accessToken = QStringLiteral("0123abcd"));
    static QJsonObject otherState(const QString& entityID, const QString& friendlyName, const QString& state);

signals:
    void requestReceived();

private:
    void readFrom(QTcpSocket* socket);
    Answer answer(const QString& path, const QByteArray& authorization) const;

    QTcpServer m_server;
    QString m_prefix;
    QString m_token = QStringLiteral("secret-token");
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
