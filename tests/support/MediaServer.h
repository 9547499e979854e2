#pragma once

#include "ServerProcess.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The local HLS and MP4 server of tests/support/media_server.py, run as a child process on
// 127.0.0.1 (any free port), with media made by ffmpeg at test time. It records each request's
// path, Authorization, Host and User-Agent headers.
class MediaServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString path;
        QString authorization;
        QString host;      // the Host header
        QString userAgent; // who asked: Vistrel's network session, or libav's own
    };

    explicit MediaServer(QObject* parent = nullptr);
    ~MediaServer() override;

    // Makes media in the served folder with `ffmpeg -f lavfi` (bounded to 60 s). A video of one
    // colour when `colour` is given (an ffmpeg colour such as "0xd22896"; "red/blue" for a left
    // and a right half; "red/green/blue/yellow" for the top left, top right, bottom left and
    // bottom right quarters), else a test pattern.
    // NAME.m3u8 with one-second segments NAME0.ts, NAME1.ts, … and an end marker; or NAME.mp4.
    bool makeHLS(const QString& name, QSize size, double seconds, const QString& colour = {}, int fps = 10);
    bool makeMp4(const QString& name, QSize size, double seconds, const QString& colour = {});

    // Starts the server and waits (at most 10 s) until it listens. With a token, every request
    // must carry it as a Bearer token.
    bool start(const QString& token = {});
    void stop();

    QUrl url(const QString& pathAndQuery) const;
    QString urlText(const QString& pathAndQuery) const;
    const QList<Request>& requests() const { return m_requests; }
    QString root() const { return m_root.path(); }

    static QString scriptPath();

private:
    bool runFFmpeg(const QStringList& arguments);
    void handleLine(const QString& line);

    QTemporaryDir m_root;
    QList<Request> m_requests;
    // Last: it goes first, and no line reaches the list above once it is gone.
    ServerProcess m_server{[this](const QString& line) { handleLine(line); }};
};
