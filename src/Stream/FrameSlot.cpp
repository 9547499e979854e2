/*
 * Passes pictures between threads under one lock; m_full, not the image, tells whether one waits.
 */
#include "Stream/FrameSlot.h"

bool FrameSlot::put(QImage image, int64_t gen)
{
    std::lock_guard lock(m_lock);
    // Three puts before a take return true, false, false: one hand-over serves them all.
    const bool wasEmpty = !m_full;
    m_image = std::move(image);
    m_gen = gen;
    m_full = true;
    return wasEmpty;
}

std::optional<std::pair<QImage, int64_t>> FrameSlot::take()
{
    QImage image;
    int64_t gen = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_full)
            return std::nullopt;
        std::swap(image, m_image);
        gen = m_gen;
        m_full = false;
    }
    return std::pair{std::move(image), gen};
}
