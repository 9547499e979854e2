#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <QImage>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Pixel memory for decoded pictures. A stream's pictures are all of one size and short-lived:
// decoded, shown on the main thread, dropped when the next one arrives. Their memory comes back
// here when the last copy of a picture goes, from whichever thread, and the next picture of that
// size reuses pages that are already mapped. A fresh 1.4 MB buffer per picture costs a page fault
// every 4 KiB on first write, which in a virtual machine came to a tenth of the decode.
// The decoders of a pool share one, so buffers of a few sizes wait here together (cameras of other
// shapes in one grid); the oldest go first. Held by shared pointers: it outlives its decoders for
// as long as its pictures live.
class PictureMemory : public std::enable_shared_from_this<PictureMemory> {
public:
    // An uninitialised Format_RGB32 picture of `size`, or a null one when that is too large or
    // memory runs out.
    QImage image(QSize size);

    // How many buffers wait for reuse.
    std::size_t idleBuffers();

    // While not keeping, buffers go back to the system as their pictures go, and the waiting ones
    // go at once. Keeping at first.
    void setKeeping(bool keeping);

    ~PictureMemory();

    // Enough for the pictures of a few streams being decoded at once while the ones they replace
    // are still on screen; pictures so large that three would hold more than kMaxIdleBytes keep
    // fewer.
    static constexpr std::size_t kKept = 3;
    static constexpr std::size_t kMaxIdleBytes = 32 * 1024 * 1024;

private:
    struct Loan;
    static void giveBack(void* loan);
    void* take(std::size_t bytes);
    void keep(void* buffer, std::size_t bytes);

    struct Buffer {
        void* memory;
        std::size_t bytes;
    };
    std::mutex m_mutex;
    std::vector<Buffer> m_idle;  // oldest first
    std::size_t m_idleBytes = 0; // all of them together
    bool m_keeping = true;
};
