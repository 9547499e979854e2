#include "Sources/VideoFrameImage.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>

namespace {

using Format = QVideoFrameFormat::PixelFormat;

// Where one row's samples are: the luma at x is y[x * yStep]; the chroma of the pixel pair x / 2
// is u[(x / 2) * cStep] and v[(x / 2) * cStep].
struct Row {
    const uchar* y = nullptr;
    int yStep = 1;
    const uchar* u = nullptr;
    const uchar* v = nullptr;
    int cStep = 1;
};

inline uint clamp(int value) { return uint(value < 0 ? 0 : value > 255 ? 255 : value); }

// BT.601, the matrix of webcams, in video (16-235) or full range; each pixel pair shares its
// chroma, worked out once. The strides are constants so that the compiler can unroll the loop.
template <bool FullRange, int YStep, int CStep>
void convertRow(const Row& row, int width, QRgb* out)
{
    const uchar* ys = row.y;
    const uchar* us = row.u;
    const uchar* vs = row.v;
    const auto pixel = [](int luma, int red, int green, int blue) {
        const int y = (FullRange ? luma << 8 : 298 * (luma - 16)) + 128;
        return 0xff000000u | clamp((y + red) >> 8) << 16 | clamp((y + green) >> 8) << 8 |
               clamp((y + blue) >> 8);
    };
    for (int pair = 0; pair < width / 2; ++pair) {
        const int d = us[pair * CStep] - 128;
        const int e = vs[pair * CStep] - 128;
        const int red = FullRange ? 359 * e : 409 * e;
        const int green = FullRange ? -88 * d - 183 * e : -100 * d - 208 * e;
        const int blue = FullRange ? 454 * d : 516 * d;
        out[2 * pair] = pixel(ys[2 * pair * YStep], red, green, blue);
        out[2 * pair + 1] = pixel(ys[(2 * pair + 1) * YStep], red, green, blue);
    }
    if (width % 2) {
        const int last = width / 2;
        const int d = us[last * CStep] - 128;
        const int e = vs[last * CStep] - 128;
        out[width - 1] =
            pixel(ys[(width - 1) * YStep], FullRange ? 359 * e : 409 * e,
                  FullRange ? -88 * d - 183 * e : -100 * d - 208 * e, FullRange ? 454 * d : 516 * d);
    }
}

template <bool FullRange>
void convertRow(const Row& row, int width, QRgb* out)
{
    if (row.yStep == 2)
        convertRow<FullRange, 2, 4>(row, width, out);
    else if (row.cStep == 2)
        convertRow<FullRange, 1, 2>(row, width, out);
    else
        convertRow<FullRange, 1, 1>(row, width, out);
}

// The row layout of a YUV format, or false when the format is none of them.
bool rowOf(const QVideoFrame& frame, Format format, int line, Row& row)
{
    const auto plane = [&](int i, int rowIndex) {
        return frame.bits(i) + qsizetype(rowIndex) * frame.bytesPerLine(i);
    };
    // A 4:2:0 chroma plane of an odd height has one row fewer in some layouts (Qt's own): the
    // last line then takes the row above.
    const int half = (frame.size().width() + 1) / 2;
    const auto chroma = [&](int i, int rowBytes) {
        const auto rows = int((frame.mappedBytes(i) - rowBytes) / frame.bytesPerLine(i)) + 1;
        return plane(i, std::min(line / 2, rows - 1));
    };
    switch (format) {
    case Format::Format_YUV420P: row = {plane(0, line), 1, chroma(1, half), chroma(2, half), 1}; return true;
    case Format::Format_YV12: row = {plane(0, line), 1, chroma(2, half), chroma(1, half), 1}; return true;
    case Format::Format_YUV422P: row = {plane(0, line), 1, plane(1, line), plane(2, line), 1}; return true;
    case Format::Format_NV12:
        row = {plane(0, line), 1, chroma(1, 2 * half), chroma(1, 2 * half) + 1, 2};
        return true;
    case Format::Format_NV21:
        row = {plane(0, line), 1, chroma(1, 2 * half) + 1, chroma(1, 2 * half), 2};
        return true;
    case Format::Format_YUYV:
        row = {plane(0, line), 2, plane(0, line) + 1, plane(0, line) + 3, 4};
        return true;
    case Format::Format_UYVY:
        row = {plane(0, line) + 1, 2, plane(0, line), plane(0, line) + 2, 4};
        return true;
    default: return false;
    }
}

// The planes a format needs mapped, so that a short frame is refused rather than overread.
bool complete(const QVideoFrame& frame, Format format, QSize size)
{
    const auto fits = [&](int i, int rows, qsizetype rowBytes) {
        return frame.planeCount() > i && frame.bits(i) && frame.bytesPerLine(i) >= rowBytes &&
               frame.mappedBytes(i) >= qsizetype(rows - 1) * frame.bytesPerLine(i) + rowBytes;
    };
    const int w = size.width();
    const int h = size.height();
    const int cw = (w + 1) / 2;
    const int ch = std::max(1, h / 2); // see rowOf()
    switch (format) {
    case Format::Format_YUV420P:
    case Format::Format_YV12: return fits(0, h, w) && fits(1, ch, cw) && fits(2, ch, cw);
    case Format::Format_YUV422P: return fits(0, h, w) && fits(1, h, cw) && fits(2, h, cw);
    case Format::Format_NV12:
    case Format::Format_NV21: return fits(0, h, w) && fits(1, ch, 2 * cw);
    case Format::Format_YUYV:
    case Format::Format_UYVY: return fits(0, h, 4 * qsizetype(cw));
    default: return false;
    }
}

QImage mappedImage(const QVideoFrame& frame)
{
    const Format format = frame.pixelFormat();
    const QSize size = frame.size();
    if (format == Format::Format_Jpeg)
        return QImage::fromData(QByteArrayView(frame.bits(0), frame.mappedBytes(0)), "JPEG")
            .convertToFormat(QImage::Format_RGB32);

    // The formats QImage knows (packed RGB, grey) are read as they are.
    const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(format);
    if (rgb != QImage::Format_Invalid) {
        const qsizetype rowBytes =
            (qsizetype(size.width()) * QImage::toPixelFormat(rgb).bitsPerPixel() + 7) / 8;
        if (frame.bytesPerLine(0) < rowBytes ||
            frame.mappedBytes(0) < qsizetype(size.height() - 1) * frame.bytesPerLine(0) + rowBytes)
            return {};
        // Wraps the mapped memory: the conversion (or copy) makes the picture its own.
        const QImage wrapped(frame.bits(0), size.width(), size.height(), frame.bytesPerLine(0), rgb);
        return rgb == QImage::Format_RGB32 ? wrapped.copy() : wrapped.convertToFormat(QImage::Format_RGB32);
    }

    if (!complete(frame, format, size))
        return {};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const bool fullRange = frame.surfaceFormat().colorRange() == QVideoFrameFormat::ColorRange_Full;
    Row row;
    for (int line = 0; line < size.height(); ++line) {
        rowOf(frame, format, line, row);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(line));
        if (fullRange)
            convertRow<true>(row, size.width(), out);
        else
            convertRow<false>(row, size.width(), out);
    }
    return image;
}

} // namespace

QImage VideoFrameImage::toImage(const QVideoFrame& frame)
{
    if (!frame.isValid() || frame.size().isEmpty())
        return {};
    QVideoFrame mapped = frame; // shares the buffer; mapping needs a non-const frame
    if (!mapped.map(QVideoFrame::ReadOnly))
        return {};
    QImage image = mappedImage(mapped);
    mapped.unmap();
    return image;
}
