/*
 * Lends pixel buffers out as QImages and takes them back for reuse. image() gets a buffer from
 * take() and ties it to a Loan; when the last copy of the picture goes, Qt calls giveBack(), which
 * passes the buffer to keep(). The idle list and its byte total change together under the mutex,
 * while LargeBuffer is called outside it.
 */
#include "Decode/PictureMemory.h"

#include "Decode/LargeBuffer.h"

#include <limits>

struct PictureMemory::Loan {
    std::shared_ptr<PictureMemory> owner;
    void* buffer;
    std::size_t bytes;
};

PictureMemory::~PictureMemory()
{
    // No lock is needed: every loan holds a shared pointer to the pool, so none is left by now.
    for (const Buffer& buffer : m_idle)
        LargeBuffer::release(buffer.memory, buffer.bytes);
}

QImage PictureMemory::image(QSize size)
{
    if (size.isEmpty())
        return {};
    const std::size_t bytesPerLine = std::size_t(size.width()) * 4;
    // Dividing tests the product for overflow without computing it; isEmpty() has ruled out a zero
    // divisor.
    if (bytesPerLine > std::size_t(std::numeric_limits<int>::max()) ||
        std::size_t(size.height()) > std::numeric_limits<std::size_t>::max() / bytesPerLine)
        return {};
    const std::size_t bytes = bytesPerLine * std::size_t(size.height());
    void* buffer = take(bytes);
    if (!buffer)
        return {};
    auto* loan = new Loan{shared_from_this(), buffer, bytes};
    QImage image(static_cast<uchar*>(buffer), size.width(), size.height(), qsizetype(bytesPerLine),
                 QImage::Format_RGB32, giveBack, loan);
    if (image.isNull())
        giveBack(loan); // Qt refused it before taking the cleanup on
    return image;
}

std::size_t PictureMemory::idleBuffers()
{
    const std::lock_guard lock(m_mutex);
    return m_idle.size();
}

void PictureMemory::setKeeping(bool keeping)
{
    std::vector<Buffer> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_keeping = keeping;
        if (!keeping) {
            dropped.swap(m_idle);
            m_idleBytes = 0;
        }
    }
    for (const Buffer& buffer : dropped)
        LargeBuffer::release(buffer.memory, buffer.bytes);
}

void PictureMemory::giveBack(void* info)
{
    // The loan may hold the last reference to the pool, so it is destroyed only after keep() has
    // returned and unlocked the mutex.
    const std::unique_ptr<Loan> loan(static_cast<Loan*>(info));
    loan->owner->keep(loan->buffer, loan->bytes);
}

void* PictureMemory::take(std::size_t bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        // The newest of that size: its pages are the likeliest to be in the caches still.
        for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
            if (it->bytes == bytes) {
                void* memory = it->memory;
                // base() points one past the element a reverse iterator names, hence the step on
                // first.
                m_idle.erase(std::next(it).base());
                m_idleBytes -= bytes;
                return memory;
            }
        }
    }
    return LargeBuffer::allocate(bytes);
}

void PictureMemory::keep(void* memory, std::size_t bytes)
{
    std::vector<Buffer> dropped;
    {
        const std::lock_guard lock(m_mutex);
        if (m_keeping && bytes <= kMaxIdleBytes) {
            m_idle.push_back({memory, bytes});
            m_idleBytes += bytes;
            memory = nullptr;
            std::size_t oldest = 0;
            // With 12 MiB buffers the third makes 36 MiB, so the oldest goes and 24 MiB stay. The
            // newest always stays, as it fits the limit alone.
            while (oldest < m_idle.size() && (m_idle.size() - oldest > kKept || m_idleBytes > kMaxIdleBytes))
                m_idleBytes -= m_idle[oldest++].bytes;
            dropped.assign(m_idle.begin(), m_idle.begin() + std::ptrdiff_t(oldest));
            m_idle.erase(m_idle.begin(), m_idle.begin() + std::ptrdiff_t(oldest));
        }
    }
    // Still set only if the list did not take it.
    if (memory)
        LargeBuffer::release(memory, bytes);
    for (const Buffer& buffer : dropped)
        LargeBuffer::release(buffer.memory, buffer.bytes);
}
