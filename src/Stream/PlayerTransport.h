#pragma once

#include "Stream/StreamReporter.h"
#include "Stream/Transport.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class PlayerProcess;

// An HLS or MP4 camera, played by a player child (PlayerProcess) that is the run's video output
// from the start and shown once it is ready. Also the player part of a Home Assistant run, which
// passes hooks.
class PlayerTransport : public Transport {
public:
    struct Hooks {
        // After the controller has taken the player's first picture.
        std::function<void()> ready;
        // When given, called instead of reporting a failure of the player (before or after
        // readiness); the player has been let go and is no longer the output.
        std::function<void()> failed;
    };

    // The camera's own trimmed address, with its headers: http and https only.
    explicit PlayerTransport(const Setup& setup);
    // Plays url with headers on every request to its origin.
    PlayerTransport(const QUrl& url, QMap<QString, QString> headers, StreamServices& services,
                    StreamReporter reporter, Hooks hooks);
    ~PlayerTransport() override;
    PlayerTransport(const PlayerTransport&) = delete;
    PlayerTransport& operator=(const PlayerTransport&) = delete;

    void start() override;
    // Lets go of the player, whose child ends in the background; it reports nothing any more.
    void stop() override;
    // Once the player is ready: its current picture at the video's own size, turned as the run
    // turns pictures (the views turn the player's pictures as they paint them).
    bool offersPicture() const override;
    void takePicture(std::function<void(const QImage&)> done) override;

    // The running player (for tests: its child's process id).
    PlayerProcess* player() const { return m_player; }

private:
    void play();
    void failed(const QString& cause);

    std::optional<QUrl> m_url;
    QMap<QString, QString> m_headers;
    StreamServices& m_services;
    const StreamReporter m_reporter;
    const Hooks m_hooks;
    PlayerProcess* m_player = nullptr;
};
