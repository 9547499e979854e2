#include "Stream/FrameAssembler.h"

#include <cstring>

FrameAssembler::FrameAssembler(std::shared_ptr<DecoderPool> decoders, std::optional<int> maxPixelSize,
                               std::function<void(const Picture&)> onFrame, std::function<PictureTurn()> turn)
    : m_onFrame(std::move(onFrame))
    , m_turn(std::move(turn))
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
        const PictureTurn turn = m_turn ? m_turn() : PictureTurn();
        QImage image = m_decoders.decode(bytes, m_maxPixelSize, turn);
        if (image.isNull())
            return false;
        if (m_onFrame)
            m_onFrame(Picture{std::move(image), kept(bytes), turn});
        return true;
    });
}

QByteArray FrameAssembler::kept(const QByteArray& bytes)
{
    for (QByteArray& buffer : m_buffers) {
        // Only this assembler can hand out a buffer, so one no one else holds stays free.
        if (!buffer.isNull() && buffer.isDetached() && buffer.capacity() >= bytes.size()) {
            buffer.resize(bytes.size());
            std::memcpy(buffer.data(), bytes.constData(), size_t(bytes.size()));
            return buffer;
        }
    }
    QByteArray& replaced = m_buffers[m_nextBuffer];
    m_nextBuffer = (m_nextBuffer + 1) % m_buffers.size();
    // Room for pictures a little larger than this one.
    replaced = QByteArray();
    replaced.reserve(bytes.size() + bytes.size() / 4);
    replaced.append(bytes.constData(), bytes.size());
    return replaced;
}
