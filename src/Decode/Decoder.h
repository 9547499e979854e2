#pragma once

// One decoder; the stream engine borrows them from a DecoderPool (Decode/DecoderPool.h).

#include "Decode/PictureTurn.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <memory>
#include <optional>

class PictureMemory;

// Decodes pictures (JPEG, and PNG snapshots) on the calling thread, never the main thread for live
// streams, and one at a time. A decoder holds what decoding keeps from one picture to the next:
// its libjpeg decoder and planes, the plane filter's layouts, the TurboJPEG handle that converts
// planes and scratch pictures; and it takes the pictures' memory from a PictureMemory, its own or
// one it shares with the other decoders of a pool.
class Decoder {
public:
    Decoder();
    explicit Decoder(std::shared_ptr<PictureMemory> pictures);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // With maxPixelSize, neither side of the result exceeds it (aspect kept), and the picture is
    // scaled while decoding. The Exif orientation is applied, then `turn`, on the picture as small
    // as it is shown. A null QImage when it does not decode, or is neither JPEG nor PNG.
    QImage decode(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn = {});

    // The memory kept for the next picture besides the picture pool's: at most kMaxKeptBytes after
    // any picture.
    std::size_t keptBytes() const;
    static constexpr std::size_t kMaxKeptBytes = 16 * 1024 * 1024;

    // How many picture buffers wait in the pool for reuse.
    std::size_t idlePictureBuffers() const;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
