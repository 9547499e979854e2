#include "Stream/FrameAssembler.h"

#include "Stream/DecodeImage.h"

FrameAssembler::FrameAssembler(std::optional<int> maxPixelSize, std::function<void(const QImage&)> onFrame)
    : m_onFrame(std::move(onFrame))
    , m_maxPixelSize(maxPixelSize)
{
}

void FrameAssembler::feed(const QByteArray& data) { feed(data.constData(), data.size()); }

void FrameAssembler::feed(const char* data, qsizetype size)
{
    const QList<QByteArray> images = m_parser.feed(data, size);
    // Only the newest picture matters; older ones of the same chunk are never decoded.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        const QImage image = decodeImage(*it, m_maxPixelSize);
        if (!image.isNull()) {
            if (m_onFrame)
                m_onFrame(image);
            return;
        }
    }
}
