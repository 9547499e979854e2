/*
 * A put overwrites whatever a slow take has not fetched, so pictures are skipped, never queued.
 */
#include "Stream/FrameSlot.h"

bool FrameSlot::put(Picture picture, int64_t gen)
{
    std::lock_guard lock(m_lock);
    const bool wasEmpty = !m_full;
    m_picture = std::move(picture);
    m_gen = gen;
    m_full = true;
    return wasEmpty;
}

std::optional<std::pair<Picture, int64_t>> FrameSlot::take()
{
    Picture picture;
    int64_t gen = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_full)
            return std::nullopt;
        // Leaves a default Picture behind, so the slot no longer holds the taken one.
        std::swap(picture, m_picture);
        gen = m_gen;
        m_full = false;
    }
    return std::pair{std::move(picture), gen};
}
