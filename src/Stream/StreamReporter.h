#pragma once

#include "Decode/PictureTurn.h"
#include "Stream/FrameSlot.h"
#include "Stream/StreamHint.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class StreamController;
class VideoOutput;

// What a transport holds to report to its controller, and the only way it does: a copyable
// handle for one run (one generation) of the controller. It does nothing once the controller is
// gone or has moved on to another run.
class StreamReporter {
public:
    // --- Any thread. ---
    // Hands a picture to the main thread through the controller's one-slot mailbox.
    void post(Picture picture) const;
    // A picture turned as the run turns pictures now, with no bytes of its own.
    void post(QImage image) const;
    // How the run's pictures are to be turned, now: the camera's rotation and vertical flip.
    // Pictures are turned where they are decoded; one turned otherwise (the turn changed while
    // it was on its way) is turned again on arrival.
    PictureTurn turn() const { return PictureTurn::fromCode(m_link->turn.load(std::memory_order_relaxed)); }
    // Hands a failure to the main thread, where it is reported as fail() reports it.
    void postError(QString message, bool retry) const;
    // Hands a failure that the transport gets over by itself (snapshot polling goes on) to the
    // main thread: shown without a countdown, never final.
    void postPassingFailure(QString message) const;
    // Hands the run's word on why the camera fails (none: the run found nothing wrong, or is
    // over it) to the main thread; it replaces the camera's hint.
    void postHint(std::optional<StreamHint> hint) const;
    int64_t generation() const { return m_gen; }

    // --- Main thread only. ---
    // True while the run still shows: the controller exists, has not moved on, and no player
    // has taken over its picture.
    bool isCurrent() const;
    // True while the controller exists and has not moved on to another run.
    bool isActive() const;
    // A failure of the run, shown at once; with retry the run starts again on the 2, 4, 8, 16,
    // 30 s schedule, else the failure is final. Ignored while a player shows.
    void fail(const QString& message, bool retry) const;
    // A failure with retry because there is no camera at all to run (the computer has none
    // connected): views offer to add another camera.
    void failForLackOfCamera(const QString& message) const;
    // The run's own word on why it failed: it replaces a failure the run already reported,
    // keeping that failure's countdown (one attempt counts once, however many of its parts
    // fail); without one it is a failure with retry. Either way the run has said all it will:
    // later failures of it change nothing.
    void replaceFailure(const QString& message) const;
    // Shows a picture at once (post() is the way from other threads).
    void deliver(const Picture& picture) const;
    void deliver(const QImage& image) const;
    // Pictures of the run that have not changed for this long are reported as such (unchanged
    // pictures of the kinds that carry their bytes; the usual limit is Durations::staleAfter).
    void setStaleAfter(std::chrono::milliseconds limit) const;
    // What views show of the run; a player stops being ready when it stops being the output.
    void setVideoOutput(const VideoOutput& output) const;
    // The shape of the run's picture as it comes (unturned), when it is known before (or without)
    // a decoded picture.
    void setVideoSize(QSize size) const;
    // The run shows pictures of its own (a device's session): live.
    void live() const;
    // The player published as the output shows its first picture: it takes over from any
    // picture of the run, and from any countdown the run started meanwhile.
    void playerReady() const;
    // As postHint(), at once.
    void setHint(const std::optional<StreamHint>& hint) const;
    // The HLS address the run plays (none when it plays none), for the browser hand-off.
    void setHLSURL(const std::optional<QUrl>& url) const;

    // The controller's end, shared by every reporter of it. Only the main thread reads or clears
    // `controller`; background threads touch only the slot.
    struct Link {
        FrameSlot slot;
        StreamController* controller = nullptr;
        // PictureTurn::code(); written on the main thread only.
        std::atomic<uint8_t> turn{0};
    };

private:
    friend class StreamController;
    StreamReporter(std::shared_ptr<Link> link, int64_t gen)
        : m_link(std::move(link))
        , m_gen(gen)
    {
    }
    // The controller while this run is its current one, else null.
    StreamController* runningController() const;

    std::shared_ptr<Link> m_link;
    int64_t m_gen = 0;
};
