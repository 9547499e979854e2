#pragma once

#include "Decode/PictureTurn.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class PlayerChannel;
class PlayerRelay;
class QNetworkAccessManager;
class QTimer;
class WorkerRegistry;

// One HLS or MP4 address played by a player child: Vistrel itself started in its player mode
// (PlayerChild), which loads libmpv; Vistrel loads neither libmpv nor any OpenGL driver. The
// child reaches the camera only through this player's relay (PlayerRelay), which holds the
// camera's headers; it draws each picture at the size views ask for into memory both share, and
// views paint it from there like any picture. What a view shows of a player: the handle a
// player's VideoOutput names.
//
// The child ends with the player, and with Vistrel however Vistrel ends; a child that ends by
// itself, is killed, grows beyond its memory limit, stays silent or never starts playing is a
// failure of the player. Nothing here waits for the child on the main thread, where it lives.
class PlayerProcess : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString program; // the vistrel executable to run in its player mode
        QUrl url;        // http or https, without user information
        QMap<QString, QString> headers;
        QNetworkAccessManager& network;
        WorkerRegistry& workers;
        std::chrono::milliseconds head;        // a relayed request's head must have come by then
        std::chrono::milliseconds idle;        // a relayed body silent this long has failed
        std::chrono::milliseconds startWithin; // not playing by then: the player has failed
        std::chrono::milliseconds silence;     // no new picture this long while playing: failed
        std::chrono::milliseconds killAfter;   // a stopped child still there then gets SIGKILL
        std::chrono::milliseconds picture;     // a picture asked for (takePicture) comes by then
        qint64 residentBytes = 0;              // the child's resident memory limit; 0: none
    };

    explicit PlayerProcess(Setup setup, QObject* parent = nullptr);
    ~PlayerProcess() override;

    // Starts the relay and the child and has it play; false when either cannot start (nothing
    // is reported then).
    bool start();
    // Closes the channel and ends the child (SIGTERM, SIGKILL if it is still there killAfter
    // later), reaped in the background; nothing is reported afterwards. Safe to repeat.
    void stop();

    bool isReady() const { return m_ready; }
    // The picture's display size, empty until known.
    QSize videoSize() const { return m_videoSize; }
    // The newest picture, at the draw size asked for when it was drawn; null before the first.
    // Main thread only, copies included: while one exists its memory stays the child's no more.
    QImage frame() const { return m_frame; }
    // The size in pixels a view shows the whole picture at; empty when no view shows it.
    void setDrawSize(QSize size);
    QSize drawSize() const { return m_drawSize; }
    pid_t pid() const { return m_pid; }

    // The current picture at the video's own size (a video larger than a slot holds gives the
    // largest size of its shape that fits), turned by `turn`, never mirrored; the child draws it
    // once more for this, and it is copied out of the shared memory off the main thread. `done`
    // runs on the main thread, with a null image when the child has none, has not answered in
    // Setup::picture or is gone; never after stop().
    void takePicture(PictureTurn turn, std::function<void(const QImage&)> done);

    // The sentence for a memory-hungry child.
    static QString memoryText();

signals:
    // The first picture is on its way.
    void ready();
    void videoSizeChanged(QSize size);
    void frameChanged();
    // Playback cannot go on; `cause` is the sentence for the user.
    void failed(const QString& cause);

private:
    struct Shared;
    // A picture in a slot of the shared frames, as the child announced it.
    struct Drawn {
        qint64 sequence;
        int slot;
        const unsigned char* pixels;
        QSize size;
        qsizetype stride;
    };
    struct Waiter {
        PictureTurn turn;
        std::function<void(const QImage&)> done;
    };
    void received(const QByteArray& line);
    // The picture that "frame SEQ SLOT W H STRIDE" (or "taken …") names; none when it is not one
    // of ours (its slot, if it named one, goes back at once).
    std::optional<Drawn> drawn(const QByteArrayList& words);
    void showFrame(const QByteArrayList& words);
    void taken(const QByteArrayList& words);
    // Every picture asked for and not yet answered: none.
    void giveUpTaking();
    void check();
    // The relay's word on a failure comes first: it saw the camera's own answer.
    void fail(const QString& cause);
    void released(qint64 sequence);

    Setup m_setup;
    PlayerRelay* m_relay = nullptr;
    PlayerChannel* m_channel = nullptr;
    QTimer* m_check = nullptr;
    QTimer* m_taking = nullptr; // since the child was asked for its picture
    QList<Waiter> m_waiters;    // asked for the picture the child draws next (one take at a time)
    std::shared_ptr<Shared> m_shared;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_ready = false;
    bool m_ended = false;
    bool m_failed = false;
    bool m_stopped = false;
    QSize m_videoSize;
    QSize m_drawSize;
    QImage m_frame;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sincePicture;
};
