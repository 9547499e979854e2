#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <optional>

// Decodes one JPEG on the calling thread (never the main thread for live streams). With
// maxPixelSize, neither side of the result exceeds it (aspect kept), and the image is scaled
// while decoding. The EXIF orientation is applied. A null QImage when it does not decode.
QImage decodeImage(const QByteArray& data, std::optional<int> maxPixelSize);

// The memory the calling thread's decoder keeps for its next picture, besides the picture pool: at
// most 16 MB after any picture.
std::size_t decoderKeptBytes();
