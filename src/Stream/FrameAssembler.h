#pragma once

#include "Decode/DecoderPool.h"
#include "Stream/JPEGStreamParser.h"
#include "Stream/Picture.h"

#include <QImage>

#include <array>
#include <functional>
#include <optional>

// Owns a parser and decodes only the newest decodable image of each chunk, turned as `turn` says
// at that moment, handing it to onFrame on the feeding thread with the bytes it came from. One per
// connection or process; not thread-safe.
class FrameAssembler {
public:
    // The pool's decoders and picture memory stay ready while the assembler lives. Without `turn`,
    // pictures are not turned.
    FrameAssembler(std::shared_ptr<DecoderPool> decoders, std::optional<int> maxPixelSize,
                   std::function<void(const Picture&)> onFrame, std::function<PictureTurn()> turn = {});
    void feed(const QByteArray& data);
    void feed(const char* data, qsizetype size);
    // One chunk that came in several spans.
    void feed(std::span<const QByteArrayView> chunk);
    // The size of the stream's newest picture in bytes, whether decoded or not; 0 before the first.
    qsizetype pictureSize() const { return m_parser.newestImageSize(); }

private:
    // The bytes of a picture, copied out of the parser's buffer into one no one else holds any
    // more: a stream settles on a few buffers instead of a fresh one for every picture.
    QByteArray kept(const QByteArray& bytes);

    JPEGStreamParser m_parser;
    std::function<void(const Picture&)> m_onFrame;
    std::function<PictureTurn()> m_turn;
    const std::optional<int> m_maxPixelSize;
    const DecoderPool::Use m_decoders;
    // The one shown, one on its way to be shown, and one being filled.
    std::array<QByteArray, 3> m_buffers;
    size_t m_nextBuffer = 0;
};
