#include "Decode/PictureTurn.h"

#include <QTransform>

#include <algorithm>
#include <cstring>

PictureTurn::PictureTurn(int quarters, bool mirrored)
    : m_quarters(uint8_t(((quarters % 4) + 4) % 4))
    , m_mirrored(mirrored)
{
}

PictureTurn PictureTurn::camera(int rotation, bool flipVertical)
{
    const int quarters = rotation == 90 ? 1 : rotation == 180 ? 2 : rotation == 270 ? 3 : 0;
    // Top to bottom is a half turn, then left to right.
    return flipVertical ? PictureTurn(quarters + 2, true) : PictureTurn(quarters, false);
}

PictureTurn PictureTurn::exif(int orientation)
{
    switch (orientation) {
    case 2: return {0, true};
    case 3: return {2, false};
    case 4: return {2, true};
    case 5: return {1, true};
    case 6: return {1, false};
    case 7: return {3, true};
    case 8: return {3, false};
    default: return {};
    }
}

PictureTurn PictureTurn::then(PictureTurn next) const
{
    // A flip left to right followed by a clockwise turn is the counter-clockwise turn followed by
    // the flip.
    return {m_quarters + (m_mirrored ? -next.m_quarters : next.m_quarters), m_mirrored != next.m_mirrored};
}

PictureTurn PictureTurn::inverse() const
{
    // A turn with a flip undoes itself.
    return m_mirrored ? *this : PictureTurn(-m_quarters, false);
}

QImage PictureTurn::applied(const QImage& image) const
{
    if (isIdentity() || image.isNull())
        return image;
    if (image.depth() == 32) {
        QImage target(turned(image.size()), image.format());
        if (target.isNull())
            return {};
        target.setDevicePixelRatio(image.devicePixelRatio());
        apply(image, target);
        return target;
    }
    QImage turnedImage = image.transformed(QTransform().rotate(90 * m_quarters));
    return m_mirrored ? turnedImage.mirrored(true, false) : turnedImage;
}

QTransform PictureTurn::transform(QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    // QTransform(m11, m12, m21, m22, dx, dy) maps (x, y) to (m11 x + m21 y + dx, m12 x + m22 y + dy).
    QTransform turn;
    switch (m_quarters) {
    case 1: turn = QTransform(0, 1, -1, 0, h, 0); break;  // (h - y, x)
    case 2: turn = QTransform(-1, 0, 0, -1, w, h); break; // (w - x, h - y)
    case 3: turn = QTransform(0, -1, 1, 0, 0, w); break;  // (y, w - x)
    default: break;
    }
    if (m_mirrored)
        turn *= QTransform(-1, 0, 0, 1, swapsSides() ? h : w, 0);
    return turn;
}

bool PictureTurn::apply(const QImage& source, QImage& target) const
{
    if (source.isNull() || source.depth() != 32 || target.format() != source.format() ||
        target.size() != turned(source.size()))
        return false;
    const qsizetype width = source.width();
    const qsizetype height = source.height();
    const qsizetype stride = source.bytesPerLine() / 4;
    const qsizetype targetWidth = target.width();
    const qsizetype targetHeight = target.height();

    // The source pixel of the target's pixel (x, y), as an offset from the source's first pixel;
    // a turn moves by the same steps everywhere, so three of them give all the others.
    const auto sourceOf = [&](qsizetype x, qsizetype y) {
        const qsizetype unflipped = m_mirrored ? targetWidth - 1 - x : x;
        switch (m_quarters) {
        case 1: return (height - 1 - unflipped) * stride + y;
        case 2: return (height - 1 - y) * stride + (width - 1 - unflipped);
        case 3: return unflipped * stride + (width - 1 - y);
        default: return y * stride + unflipped;
        }
    };
    const qsizetype origin = sourceOf(0, 0);
    const qsizetype stepX = sourceOf(1, 0) - origin;
    const qsizetype stepY = sourceOf(0, 1) - origin;

    const auto* from = reinterpret_cast<const quint32*>(source.constBits()) + origin;
    uchar* const into = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    if (stepX == 1 || stepX == -1) {
        // Rows stay rows.
        for (qsizetype y = 0; y < targetHeight; ++y) {
            auto* out = reinterpret_cast<quint32*>(into + y * targetStride);
            const quint32* in = from + y * stepY;
            if (stepX == 1)
                std::memcpy(out, in, size_t(targetWidth) * 4);
            else
                for (qsizetype x = 0; x < targetWidth; ++x)
                    out[x] = in[-x];
        }
        return true;
    }
    // Rows become columns: in tiles, so that the source rows a tile reads stay in the cache.
    constexpr qsizetype kTile = 32;
    for (qsizetype top = 0; top < targetHeight; top += kTile) {
        const qsizetype bottom = std::min(targetHeight, top + kTile);
        for (qsizetype left = 0; left < targetWidth; left += kTile) {
            const qsizetype right = std::min(targetWidth, left + kTile);
            for (qsizetype y = top; y < bottom; ++y) {
                auto* out = reinterpret_cast<quint32*>(into + y * targetStride);
                const quint32* in = from + y * stepY;
                for (qsizetype x = left; x < right; ++x)
                    out[x] = in[x * stepX];
            }
        }
    }
    return true;
}
