#pragma once

#include "Stream/FrameSlot.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class StreamController;

// What a transport holds to report to its controller, and the only way it does: a copyable
// handle for one run (one generation) of the controller. It does nothing once the controller is
// gone or has moved on to another run.
class StreamReporter {
public:
    // --- Any thread. ---
    // Hands a picture to the main thread through the controller's one-slot mailbox.
    void post(QImage image) const;
    // Hands a failure to the main thread, where the controller runs fail(message, gen, retry).
    void postError(QString message, bool retry) const;
    // Hands a failure that the transport gets over by itself (snapshot polling goes on) to the
    // main thread: shown without a countdown, never final.
    void postPassingFailure(QString message) const;
    // Hands the opening of a local camera, with its active format, to the main thread.
    void captureOpened(QSize format) const;
    int64_t generation() const { return m_gen; }

    // --- Main thread only. ---
    // True while the run still shows: the controller exists, has not moved on, and no player
    // has taken over its picture.
    bool isCurrent() const;
    // The player's reports, which it makes on the main thread.
    void playerReady() const;
    void playerVideoSize(QSize size) const;
    // The hook when given (for the current run only), else a failure with the countdown.
    void playerFailed(const QString& cause, const std::function<void()>& onFailure) const;

    // The controller's end, shared by every reporter of it. Only the main thread reads or clears
    // `controller`; background threads touch only the slot.
    struct Link {
        FrameSlot slot;
        StreamController* controller = nullptr;
    };

private:
    friend class StreamController;
    StreamReporter(std::shared_ptr<Link> link, int64_t gen)
        : m_link(std::move(link))
        , m_gen(gen)
    {
    }
    std::shared_ptr<Link> m_link;
    int64_t m_gen = 0;
};
