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

uchar clamp(int value) { return uchar(std::clamp(value, 0, 255)); }

// BT.601, the matrix of webcams, in video (16-235) or full range.
void convertRow(const Row& row, int width, bool fullRange, QRgb* out)
{
    for (int x = 0; x < width; ++x) {
        int y = row.y[x * row.yStep];
        const int d = row.u[(x / 2) * row.cStep] - 128;
        const int e = row.v[(x / 2) * row.cStep] - 128;
        int r, g, b;
        if (fullRange) {
            r = y + ((359 * e + 128) >> 8);
            g = y - ((88 * d + 183 * e + 128) >> 8);
            b = y + ((454 * d + 128) >> 8);
        } else {
            y = 298 * (y - 16);
            r = (y + 409 * e + 128) >> 8;
            g = (y - 100 * d - 208 * e + 128) >> 8;
            b = (y + 516 * d + 128) >> 8;
        }
        out[x] = qRgb(clamp(r), clamp(g), clamp(b));
    }
}

// The row layout of a YUV format, or false when the format is none of them.
bool rowOf(const QVideoFrame& frame, Format format, int line, Row& row)
{
    const auto plane = [&](int i, int rowIndex) { return frame.bits(i) + qsizetype(rowIndex) * frame.bytesPerLine(i); };
    switch (format) {
    case Format::Format_YUV420P:
        row = {plane(0, line), 1, plane(1, line / 2), plane(2, line / 2), 1};
        return true;
    case Format::Format_YV12:
        row = {plane(0, line), 1, plane(2, line / 2), plane(1, line / 2), 1};
        return true;
    case Format::Format_YUV422P:
        row = {plane(0, line), 1, plane(1, line), plane(2, line), 1};
        return true;
    case Format::Format_NV12:
        row = {plane(0, line), 1, plane(1, line / 2), plane(1, line / 2) + 1, 2};
        return true;
    case Format::Format_NV21:
        row = {plane(0, line), 1, plane(1, line / 2) + 1, plane(1, line / 2), 2};
        return true;
    case Format::Format_YUYV:
        row = {plane(0, line), 2, plane(0, line) + 1, plane(0, line) + 3, 4};
        return true;
    case Format::Format_UYVY:
        row = {plane(0, line) + 1, 2, plane(0, line), plane(0, line) + 2, 4};
        return true;
    default:
        return false;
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
    const int ch = (h + 1) / 2;
    switch (format) {
    case Format::Format_YUV420P:
    case Format::Format_YV12:
        return fits(0, h, w) && fits(1, ch, cw) && fits(2, ch, cw);
    case Format::Format_YUV422P:
        return fits(0, h, w) && fits(1, h, cw) && fits(2, h, cw);
    case Format::Format_NV12:
    case Format::Format_NV21:
        return fits(0, h, w) && fits(1, ch, 2 * cw);
    case Format::Format_YUYV:
    case Format::Format_UYVY:
        return fits(0, h, 4 * qsizetype(cw));
    default:
        return false;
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
        const qsizetype rowBytes = (qsizetype(size.width()) * QImage::toPixelFormat(rgb).bitsPerPixel() + 7) / 8;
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
        convertRow(row, size.width(), fullRange, reinterpret_cast<QRgb*>(image.scanLine(line)));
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
