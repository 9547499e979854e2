#pragma once

// The decoders' lender: everything outside src/Decode decodes through a pool (the stream engine
// through the one its services hold), never through a Decoder of its own.

#include "Decode/PictureTurn.h"

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Decoder;
class PictureMemory;

// Lends decoders for one picture at a time, to any thread. A decoder holds a few megabytes of
// planes and scratch for the next picture; with one per stream thread, nine grid cameras kept nine
// sets of them and nine pools of picture memory, while a two-core machine decodes two or three
// pictures at once. The pool lends no more decoders at once than the machine has cores (a thread
// that asks for one more waits for the next to come back: decoding is all computation, and more
// at once would only share the same cores) and keeps what that many need: a few idle decoders,
// and one pool of picture memory that all of them share.
//
// The pool keeps memory only while it has users (the frame assemblers and snapshot loops of
// running streams, each holding a `Use`). When the last user goes, so do the idle decoders and
// pictures' buffers, and pictures still on screen give their memory back to the system when
// dropped: a closed popover keeps nothing of its streams.
class DecoderPool {
public:
    // `lentAtMost` 0: one per core, at least two.
    explicit DecoderPool(int lentAtMost = 0);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // Counts a user from construction until destruction (or until moved from), and keeps the pool
    // while it lives: a decode may still run on a worker thread after the run's services are gone.
    class Use {
    public:
        Use() = default;
        explicit Use(std::shared_ptr<DecoderPool> pool);
        Use(Use&& other) noexcept;
        Use& operator=(Use&& other) noexcept;
        ~Use();

        // As DecoderPool::decode; a null image without a pool.
        QImage decode(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn = {}) const;
        const std::shared_ptr<DecoderPool>& pool() const { return m_pool; }

    private:
        std::shared_ptr<DecoderPool> m_pool;
    };

    // As Decoder::decode, on a lent decoder.
    QImage decode(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn = {});

    std::size_t idleDecoders() const;
    // The most decoders lent at once so far.
    int mostLent() const;
    std::size_t idlePictureBuffers() const;
    // The scratch the idle decoders keep for their next picture.
    std::size_t keptBytes() const;
    int users() const;

    // Idle decoders kept for the next pictures: more than a desktop decodes at once, fewer than the
    // cameras of a grid.
    static constexpr std::size_t kIdleDecoders = 4;

private:
    void enter();
    void leave();
    std::unique_ptr<Decoder> take();
    void giveBack(std::unique_ptr<Decoder> decoder);

    const int m_lentAtMost;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<Decoder>> m_idle;
    int m_users = 0;
    int m_lent = 0;
    int m_mostLent = 0;
    const std::shared_ptr<PictureMemory> m_pictures;
};
