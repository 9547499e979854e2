#pragma once

#include "Decode/DecoderPool.h"
#include "Stream/JPEGStreamParser.h"

#include <QImage>

#include <functional>
#include <optional>

// Owns a parser and decodes only the newest decodable image of each chunk, handing it to
// onFrame on the feeding thread. One per connection or process; not thread-safe.
class FrameAssembler {
public:
    // The pool's decoders and picture memory stay ready while the assembler lives.
    FrameAssembler(std::shared_ptr<DecoderPool> decoders, std::optional<int> maxPixelSize,
                   std::function<void(const QImage&)> onFrame);
    void feed(const QByteArray& data);
    void feed(const char* data, qsizetype size);
    // One chunk that came in several spans.
    void feed(std::span<const QByteArrayView> chunk);
    // The size of the stream's newest picture in bytes, whether decoded or not; 0 before the first.
    qsizetype pictureSize() const { return m_parser.newestImageSize(); }

private:
    JPEGStreamParser m_parser;
    std::function<void(const QImage&)> m_onFrame;
    const std::optional<int> m_maxPixelSize;
    const DecoderPool::Use m_decoders;
};
