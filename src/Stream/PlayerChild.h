#pragma once

#include "Stream/UniqueFd.h"

#include <QObject>

#include <memory>

class PlayerChannel;
class PlayerEngine;
class SharedFrames;
class SoftwarePlayerRenderer;

// A player child's whole work (the `vistrel --player` mode): the commands Vistrel sends over the
// channel play one address with libmpv and draw its pictures into the shared frames; what
// happens goes back as the channel's events (see PlayerChannel). The child ends with its channel:
// Vistrel closing it, or going away. Main thread.
class PlayerChild : public QObject {
    Q_OBJECT
public:
    PlayerChild(UniqueFd channel, std::unique_ptr<SharedFrames> frames, QObject* parent = nullptr);
    ~PlayerChild() override;

    // Loads libmpv and makes the player; false (and a failure sent) when it cannot.
    bool start();

signals:
    // Vistrel closed the channel or went away: time to end.
    void finished();

private:
    void command(const QByteArray& line);
    void fail(const QString& cause);

    PlayerChannel* m_channel;
    std::unique_ptr<SharedFrames> m_frames;
    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<SoftwarePlayerRenderer> m_renderer;
    bool m_opened = false;
};
