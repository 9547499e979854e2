#include "Stream/FrameAssembler.h"

FrameAssembler::FrameAssembler(std::shared_ptr<DecoderPool> decoders, std::optional<int> maxPixelSize,
                               std::function<void(const QImage&)> onFrame)
    : m_onFrame(std::move(onFrame))
    , m_maxPixelSize(maxPixelSize)
    , m_decoders(std::move(decoders))
{
}

void FrameAssembler::feed(const QByteArray& data) { feed(data.constData(), data.size()); }

void FrameAssembler::feed(const char* data, qsizetype size)
{
    const QByteArrayView piece(data, size);
    feed({&piece, 1});
}

void FrameAssembler::feed(std::span<const QByteArrayView> chunk)
{
    // Only the newest picture matters; older ones of the same chunk are never decoded (nor copied).
    m_parser.feedNewestFirst(chunk, [this](const QByteArray& bytes) {
        const QImage image = m_decoders.decode(bytes, m_maxPixelSize);
        if (image.isNull())
            return false;
        if (m_onFrame)
            m_onFrame(image);
        return true;
    });
}
