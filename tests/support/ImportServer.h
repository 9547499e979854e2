#pragma once

#include "ServerProcess.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryFile>

// A server Vistrel imports cameras from (Home Assistant, go2rtc, Frigate or Moonraker), run from
// tests/support/import_server.py as a child process, so that it answers while a test waits on a
// process of its own. The configuration is that script's JSON ("server", "states", "streams",
// "cameras", "webcams", "rtsp", "answers", …). It listens on a loopback address of its own
// choosing: go2rtc's RTSP restream is looked for on port 8554 of the server's host, which is free
// on an address no one else uses.
class ImportServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString path; // as sent
        QString authorization;
    };

    explicit ImportServer(QJsonObject config, QString host = QStringLiteral("127.0.0.1"),
                          QObject* parent = nullptr);
    ~ImportServer() override;

    // Starts the server and waits (at most 10 s) until it listens; false when it cannot (with
    // "rtsp", when port 8554 of the host is taken).
    bool start();
    // http://HOST:PORT
    QString baseText() const;
    QString host() const { return m_host; }
    const QList<Request>& requests() const { return m_requests; }

    // A loopback address unlikely to be in use by anything else (127.x.y.z).
    static QString freshHost();

private:
    QJsonObject m_config;
    QString m_host;
    QTemporaryFile m_file;
    QList<Request> m_requests;
    // Last: it goes first, and no line reaches the list above once it is gone.
    ServerProcess m_server{[this](const QString& line) {
        if (line.startsWith(u"request ")) {
            const QStringList parts = line.mid(8).split(u'\t');
            m_requests.append({parts.value(0), parts.value(1)});
        }
    }};
};
