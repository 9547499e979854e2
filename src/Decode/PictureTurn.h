#pragma once

#include <QImage>
#include <QSize>
#include <QTransform>

#include <cstdint>

// How a picture is laid for showing: turned clockwise by whole quarters, then, when `mirrored`,
// flipped left to right (about the vertical axis of the turned picture). The eight values are
// every way a rectangle can be laid on itself, so they cover an Exif orientation, a camera's
// rotation with its vertical flip, and any of them one after the other. A plain value; any thread.
class PictureTurn {
public:
    PictureTurn() = default;
    // `quarters` counts modulo 4, negative ones counter-clockwise.
    PictureTurn(int quarters, bool mirrored);

    // A camera's rotation in degrees clockwise (0, 90, 180 or 270; anything else counts as 0),
    // then its vertical flip (top to bottom, of the turned picture).
    static PictureTurn camera(int rotation, bool flipVertical);
    // What an Exif orientation (1-8) asks for; none for any other value.
    static PictureTurn exif(int orientation);

    int quarters() const { return m_quarters; }
    bool mirrored() const { return m_mirrored; }
    bool isIdentity() const { return m_quarters == 0 && !m_mirrored; }
    // Width and height trade places.
    bool swapsSides() const { return m_quarters % 2 == 1; }
    QSize turned(QSize size) const { return swapsSides() ? size.transposed() : size; }

    // This turn, then `next`.
    PictureTurn then(PictureTurn next) const;
    // The turn that undoes this one.
    PictureTurn inverse() const;

    // The picture turned, in a new image (the same image when there is nothing to turn). Any
    // format; 32-bit pictures are turned in one pass, others through QImage.
    QImage applied(const QImage& image) const;
    // Where each point of a picture of `size` lands in the turned picture (for a painter to draw
    // it turned): the same pixels as applied() gives.
    QTransform transform(QSizeF size) const;
    // Writes `source` turned into `target`, which has the size turned(source.size()) and the same
    // 32-bit format (RGB32 or ARGB32). False, with `target` untouched, when they do not fit.
    bool apply(const QImage& source, QImage& target) const;

    // 0-7 and back, for a turn kept in an atomic.
    uint8_t code() const { return uint8_t(m_quarters | (m_mirrored ? 4 : 0)); }
    static PictureTurn fromCode(uint8_t code) { return PictureTurn(code & 3, (code & 4) != 0); }

    bool operator==(const PictureTurn&) const = default;

private:
    uint8_t m_quarters = 0;
    bool m_mirrored = false;
};
