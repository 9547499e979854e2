#pragma once

#include <QImage>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

// The latest-picture mailbox between a background context and the main thread: one picture
// waits at most, a newer one replaces it. The lock is held only to swap the picture.
class FrameSlot {
public:
    // Replaces the waiting picture; true when the slot was empty (a hand-over must be scheduled).
    bool put(QImage image, int64_t gen);
    // Takes the waiting picture, if any, and empties the slot.
    std::optional<std::pair<QImage, int64_t>> take();

private:
    std::mutex m_lock;
    QImage m_image;
    int64_t m_gen = 0;
    bool m_full = false;
};
