#pragma once

#include "Stream/Picture.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

// The latest-picture mailbox between a background context and the main thread: one picture
// waits at most, a newer one replaces it. The lock is held only to swap the picture.
class FrameSlot {
public:
    // Replaces the waiting picture; true when the slot was empty (a hand-over must be scheduled).
    bool put(Picture picture, int64_t gen);
    // Takes the waiting picture, if any, and empties the slot.
    std::optional<std::pair<Picture, int64_t>> take();

private:
    std::mutex m_lock;
    Picture m_picture;
    int64_t m_gen = 0;
    bool m_full = false;
};
