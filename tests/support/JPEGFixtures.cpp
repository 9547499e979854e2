/*
 * Builds JPEG test data in memory: pictures of known colours are drawn and encoded by Qt or by the
 * cjpeg tool, Exif segments are assembled byte by byte, and a marker walk checks the results. A
 * segment is built separately and then spliced into an encoded image, so one picture can serve
 * with many orientations or thumbnails.
 */
#include "JPEGFixtures.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>

namespace JPEGFixtures {

QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    // The right and lower parts take the remainder of an odd size: a width of 5 splits into 2 and
    // 3, leaving no pixel unpainted.
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    return image;
}

QByteArray encode(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

QByteArray solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encode(image);
}

namespace {

void put16(QByteArray& out, quint16 value, bool bigEndian)
{
    if (bigEndian)
        out.append(char(value >> 8)).append(char(value & 0xFF));
    else
        out.append(char(value & 0xFF)).append(char(value >> 8));
}

void put32(QByteArray& out, quint32 value, bool bigEndian)
{
    if (bigEndian) {
        put16(out, quint16(value >> 16), true);
        put16(out, quint16(value), true);
    } else {
        put16(out, quint16(value), false);
        put16(out, quint16(value >> 16), false);
    }
}

} // namespace

// Lays out a TIFF header, IFD0 with at most the orientation, and an optional IFD1 with the
// thumbnail behind it. Offsets count from the start of the TIFF header, not of the segment, so
// tiff is built on its own and wrapped at the end.
QByteArray exifSegment(int orientation, bool bigEndian, const QByteArray& thumbnail)
{
    QByteArray tiff = bigEndian ? QByteArray("MM") : QByteArray("II");
    put16(tiff, 42, bigEndian);
    put32(tiff, 8, bigEndian);

    const quint16 entries = orientation ? 1 : 0;
    // Header 8, entry count 2, 12 per entry and the 4-byte link put IFD1 at 26 with an orientation
    // and at 14 without. 0 means that no further directory follows.
    const quint32 ifd1 = thumbnail.isEmpty() ? 0 : 8 + 2 + 12 * entries + 4;
    put16(tiff, entries, bigEndian);
    if (orientation) {
        put16(tiff, 0x0112, bigEndian);
        put16(tiff, 3, bigEndian); // SHORT
        put32(tiff, 1, bigEndian);
        put16(tiff, quint16(orientation), bigEndian);
        // A value field is always 4 bytes wide; the SHORT fills the first two and this pads the
        // rest.
        put16(tiff, 0, bigEndian);
    }
    put32(tiff, ifd1, bigEndian);
    if (!thumbnail.isEmpty()) {
        put16(tiff, 2, bigEndian);
        // The thumbnail starts after IFD1's count, two entries and link: 26 + 2 + 24 + 4 = 56 with
        // an orientation.
        const quint32 data = ifd1 + 2 + 2 * 12 + 4;
        put16(tiff, 0x0201, bigEndian); // JPEGInterchangeFormat
        put16(tiff, 4, bigEndian);
        put32(tiff, 1, bigEndian);
        put32(tiff, data, bigEndian);
        put16(tiff, 0x0202, bigEndian); // JPEGInterchangeFormatLength
        put16(tiff, 4, bigEndian);
        put32(tiff, 1, bigEndian);
        put32(tiff, quint32(thumbnail.size()), bigEndian);
        put32(tiff, 0, bigEndian);
        tiff.append(thumbnail);
    }

    QByteArray segment("\xFF\xE1", 2);
    // Segment lengths are big-endian whatever the TIFF byte order. The length counts its own 2
    // bytes and the 6 of the Exif header but not the marker, so tiff may have at most 65527 bytes.
    put16(segment, quint16(2 + 6 + tiff.size()), true);
    segment.append("Exif\0\0", 6);
    segment.append(tiff);
    return segment;
}

QByteArray withSegment(const QByteArray& jpeg, const QByteArray& segment)
{
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray cjpeg(const QImage& image, const QStringList& options)
{
    QByteArray ppm;
    QBuffer buffer(&ppm);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PPM");

    QProcess process;
    process.start(QStringLiteral("cjpeg"), options);
    if (!process.waitForStarted(10000))
        return {};
    process.write(ppm);
    // cjpeg reads the picture from standard input and needs its end to know that the data is
    // complete.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

int countMarkers(const QByteArray& jpeg, uchar marker)
{
    const auto* b = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    int found = 0;
    // Starts behind the start-of-image marker, which is therefore not counted.
    qsizetype i = 2;
    while (i + 1 < n) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const uchar m = b[i + 1];
        // A marker may be preceded by any number of 0xFF fill bytes; moving on by one lets the
        // last of them introduce it.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // Within scan data 0xFF 0x00 stands for a plain 0xFF byte, not a marker.
        if (m == 0x00) {
            i += 2;
            continue;
        }
        if (m == marker)
            ++found;
        // These markers, among them the restart markers 0xD0 to 0xD7, have no length field, so
        // only their two bytes are skipped.
        if (m == 0x01 || (m & 0xF8) == 0xD0) {
            i += 2;
            continue;
        }
        if (m == 0xD9 || i + 3 >= n)
            break;
        // The length includes its own two bytes: 0x00 0x10 is 16, and i moves on by 18. Markers
        // inside a segment, such as those of an Exif thumbnail, are thus passed over. After a scan
        // header the walk goes on bytewise through the scan data.
        const int length = b[i + 2] << 8 | b[i + 3];
        i += 2 + length;
    }
    return found;
}

} // namespace JPEGFixtures
