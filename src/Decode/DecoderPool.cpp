/*
 * Lends decoders against a count of those out, and ties what is kept between pictures to a count
 * of users. A decode takes a decoder, runs it without holding the pool's mutex and gives it back,
 * which wakes one waiting thread. The first Use to enter turns on keeping in the shared picture
 * memory; the last to leave turns it off and empties the idle list. The mutex guards that list and
 * the counters.
 */
#include "Decode/DecoderPool.h"

#include "Decode/Decoder.h"
#include "Decode/PictureMemory.h"

#include <algorithm>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 2.
int coreCount() { return int(std::clamp(std::thread::hardware_concurrency(), 2u, 64u)); }

} // namespace

DecoderPool::DecoderPool(int lentAtMost)
    : m_lentAtMost(lentAtMost > 0 ? lentAtMost : coreCount())
    , m_pictures(std::make_shared<PictureMemory>())
{
    m_pictures->setKeeping(false);
}

// Defined here because destroying the idle list needs the complete Decoder type, which the header
// only declares.
DecoderPool::~DecoderPool() = default;

DecoderPool::Use::Use(std::shared_ptr<DecoderPool> pool)
    : m_pool(std::move(pool))
{
    if (m_pool)
        m_pool->enter();
}

DecoderPool::Use::Use(Use&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
{
}

DecoderPool::Use& DecoderPool::Use::operator=(Use&& other) noexcept
{
    // Without this check a self-move would call leave() yet keep the pointer, and the destructor
    // would count the same user out twice.
    if (this != &other) {
        if (m_pool)
            m_pool->leave();
        m_pool = std::exchange(other.m_pool, nullptr);
    }
    return *this;
}

DecoderPool::Use::~Use()
{
    if (m_pool)
        m_pool->leave();
}

void DecoderPool::enter()
{
    const std::lock_guard lock(m_mutex);
    // Switched under the mutex, so that keeping cannot end up off when a first user enters just as
    // the last one leaves.
    if (m_users++ == 0)
        m_pictures->setKeeping(true);
}

void DecoderPool::leave()
{
    std::vector<std::unique_ptr<Decoder>> idle;
    {
        const std::lock_guard lock(m_mutex);
        if (--m_users > 0)
            return;
        idle.swap(m_idle);
        m_pictures->setKeeping(false);
    }
    idle.clear();
#if defined(__GLIBC__)
    // The decoders' planes came from the heap of whichever threads decoded; glibc keeps freed heap
    // memory mapped until asked.
    malloc_trim(0);
#endif
}

std::unique_ptr<Decoder> DecoderPool::take()
{
    {
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [this] { return m_lent < m_lentAtMost; });
        // The place is counted before the lock goes, so a decoder still being built below already
        // holds it.
        m_mostLent = std::max(m_mostLent, ++m_lent);
        if (!m_idle.empty()) {
            std::unique_ptr<Decoder> decoder = std::move(m_idle.back());
            m_idle.pop_back();
            return decoder;
        }
    }
    // If this throws, decode() has no Lent yet to give the place back.
    try {
        return std::make_unique<Decoder>(m_pictures);
    } catch (...) {
        giveBack(nullptr); // the place it held is free again
        throw;
    }
}

void DecoderPool::giveBack(std::unique_ptr<Decoder> decoder)
{
    {
        const std::lock_guard lock(m_mutex);
        --m_lent;
        // A decoder that comes back after the last user has left is not kept, or it would outlive
        // the clearing in leave().
        if (decoder && m_users > 0 && m_idle.size() < kIdleDecoders)
            m_idle.push_back(std::move(decoder));
    }
    m_returned.notify_one();
    // One that is not kept is destroyed here, outside the lock.
}

QImage DecoderPool::decode(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn)
{
    // Given back however the decode ends: a decoder never given back would make its thread's
    // place wait for ever.
    struct Lent {
        DecoderPool& pool;
        std::unique_ptr<Decoder> decoder;
        ~Lent() { pool.giveBack(std::move(decoder)); }
    } lent{*this, take()};
    return lent.decoder->decode(data, maxPixelSize, turn);
}

std::size_t DecoderPool::idleDecoders() const
{
    const std::lock_guard lock(m_mutex);
    return m_idle.size();
}

std::size_t DecoderPool::idlePictureBuffers() const { return m_pictures->idleBuffers(); }

std::size_t DecoderPool::keptBytes() const
{
    const std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    for (const std::unique_ptr<Decoder>& decoder : m_idle)
        bytes += decoder->keptBytes();
    return bytes;
}

int DecoderPool::mostLent() const
{
    const std::lock_guard lock(m_mutex);
    return m_mostLent;
}

int DecoderPool::users() const
{
    const std::lock_guard lock(m_mutex);
    return m_users;
}

QImage DecoderPool::Use::decode(const QByteArray& data, std::optional<int> maxPixelSize,
                                PictureTurn turn) const
{
    return m_pool ? m_pool->decode(data, maxPixelSize, turn) : QImage();
}
