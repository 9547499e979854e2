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
    for (void* buffer : m_idle)
        LargeBuffer::release(buffer, m_idleBytes);
}

QImage PictureMemory::image(QSize size)
{
    if (size.isEmpty())
        return {};
    const std::size_t bytesPerLine = std::size_t(size.width()) * 4;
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

void PictureMemory::giveBack(void* info)
{
    const std::unique_ptr<Loan> loan(static_cast<Loan*>(info));
    loan->owner->keep(loan->buffer, loan->bytes);
}

void* PictureMemory::take(std::size_t bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        if (bytes == m_idleBytes && !m_idle.empty()) {
            void* buffer = m_idle.back();
            m_idle.pop_back();
            return buffer;
        }
    }
    return LargeBuffer::allocate(bytes);
}

void PictureMemory::keep(void* buffer, std::size_t bytes)
{
    std::vector<void*> dropped;
    std::size_t droppedBytes = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (bytes != m_idleBytes) {
            // The stream changed size: the buffers of the old size will not fit again.
            dropped.swap(m_idle);
            droppedBytes = m_idleBytes;
            m_idleBytes = bytes;
        }
        if (m_idle.size() < kKept && (m_idle.size() + 1) * bytes <= kMaxIdleBytes) {
            m_idle.push_back(buffer);
            buffer = nullptr;
        }
    }
    if (buffer)
        LargeBuffer::release(buffer, bytes);
    for (void* old : dropped)
        LargeBuffer::release(old, droppedBytes);
}
