#include "Decode/Decoder.h"
#include "Decode/DecoderPool.h"
#include "JPEGFixtures.h"
// The decoder's parts, tested on their own here.
#include "Decode/Downscale.h"
#include "Decode/JPEGDecoder.h"
#include "Decode/PictureMemory.h"
#include "Decode/PlaneShrinker.h"
#include "Decode/PlaneTurn.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QtConcurrent>
#include <QtTest>

#include <turbojpeg.h>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

using namespace JPEGFixtures;

Q_DECLARE_METATYPE(PictureTurn)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The colour letters of the four quadrants, clockwise from top left ("rgwb" for the fixture).
QString quadrantColours(const QImage& image)
{
    QString out;
    const int w = image.width();
    const int h = image.height();
    for (QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(3 * w / 4, 3 * h / 4),
                     QPoint(w / 4, 3 * h / 4)}) {
        const QRgb c = image.pixel(p);
        const auto high = [](int v) { return v > 170; };
        const auto low = [](int v) { return v < 90; };
        if (high(qRed(c)) && high(qGreen(c)) && high(qBlue(c)))
            out += u'w';
        else if (high(qRed(c)) && low(qGreen(c)) && low(qBlue(c)))
            out += u'r';
        else if (low(qRed(c)) && high(qGreen(c)) && low(qBlue(c)))
            out += u'g';
        else if (low(qRed(c)) && low(qGreen(c)) && high(qBlue(c)))
            out += u'b';
        else
            out += u'?';
    }
    return out;
}

QImage readWithQt(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

// Rewrites the frame size in the first SOF0 segment.
QByteArray withFrameSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// The picture with `copies` more copies of its first scan right after it. In a progressive picture
// the first scan sets the DC coefficients, so the copies leave the picture as it was.
QByteArray withRepeatedFirstScan(const QByteArray& jpeg, int copies)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    qsizetype end = sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
    while (end + 1 < jpeg.size() &&
           !(uchar(jpeg[end]) == 0xFF && jpeg[end + 1] != 0 && (uchar(jpeg[end + 1]) & 0xF8) != 0xD0))
        ++end;
    const QByteArray scan = jpeg.mid(sos, end - sos);
    return jpeg.left(end) + scan.repeated(copies) + jpeg.mid(end);
}

// The first component of the frame takes quantisation table 3, which the picture does not define.
QByteArray withUndefinedQuantTable(QByteArray jpeg)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[sof + 12] = 3;
    return jpeg;
}

// Three stray bytes before the first marker of the given kind.
QByteArray withStrayBytesBefore(const QByteArray& jpeg, const char* marker)
{
    const qsizetype at = jpeg.indexOf(QByteArray(marker, 2));
    return jpeg.left(at) + QByteArray("\x12\x34\x56", 3) + jpeg.mid(at);
}

// Gradients in red and green, 16-pixel blocks in blue.
QImage pattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb(x * 255 / std::max(1, size.width() - 1),
                                y * 255 / std::max(1, size.height() - 1), ((x / 16 + y / 16) % 2) * 255));
    return image;
}

double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Red and blue blocks of 13 pixels: an odd size, so that the edges fall anywhere in the chroma blocks.
QImage redBlueBlocks(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (x / 13 + y / 13) % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    return image;
}

// The picture as a four-component JPEG, stored as Adobe writes CMYK (each ink inverted, so that a
// colour channel is its value times K): in CMYK itself or, as TurboJPEG writes it, in YCCK.
QByteArray cmykJPEG(const QImage& picture, J_COLOR_SPACE colourSpace, bool progressive = false)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<uchar> row(size_t(rgb.width()) * 4);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, colourSpace);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto* pixels = reinterpret_cast<const QRgb*>(rgb.constScanLine(int(cinfo.next_scanline)));
        for (int x = 0; x < rgb.width(); ++x) {
            const int k = std::max({qRed(pixels[x]), qGreen(pixels[x]), qBlue(pixels[x]), 1});
            const auto ink = [k](int value) { return uchar((value * 255 + k / 2) / k); };
            row[size_t(x) * 4 + 0] = ink(qRed(pixels[x]));
            row[size_t(x) * 4 + 1] = ink(qGreen(pixels[x]));
            row[size_t(x) * 4 + 2] = ink(qBlue(pixels[x]));
            row[size_t(x) * 4 + 3] = uchar(k);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(length));
    std::free(out);
    return bytes;
}

// A greyscale TIFF of one row, uncompressed: little-endian header, one IFD, the samples.
QByteArray tiff()
{
    QByteArray out("II*\0\x08\0\0\0", 8);
    const auto put = [&out](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    const std::pair<quint16, quint32> entries[] = {
        {256, 4}, {257, 1}, {258, 8}, {259, 1}, {262, 1}, {273, 8 + 2 + 8 * 12 + 4}, {278, 1}, {279, 4}};
    put(8, 2);
    for (const auto& [tag, value] : entries) {
        put(tag, 2);
        put(3, 2); // SHORT
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    out.append("\x10\x80\xC0\xF0", 4);
    return out;
}

// The size the decoder gives a picture within a budget (the aspect kept, sides rounded).
QSize fittedSize(QSize size, int budget)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= budget)
        return size;
    const auto scale = [&](int side) {
        return std::max(1, int((qint64(side) * budget + longer / 2) / longer));
    };
    return {scale(size.width()), scale(size.height())};
}

struct ShrinkResult {
    std::vector<uchar> out;
    int worst = 0;             // the largest difference from exact bilinear interpolation
    bool tailUntouched = true; // nothing written past the target's width
};

// Random samples through the plane filter. The lines have a spare tail that must stay out of the
// result, and the last line ends the buffer, so that a sanitizer sees any read past it.
ShrinkResult shrinkAgainstExact(PlaneShrinker& shrinker, QSize source, QSize target, double scaleX,
                                double scaleY, PlaneShrinker::Kernel kernel)
{
    const int sourceStride = source.width() + 5;
    std::vector<uchar> input(size_t(sourceStride) * size_t(source.height() - 1) + size_t(source.width()));
    QRandomGenerator random(7);
    for (uchar& c : input)
        c = uchar(random.bounded(256));
    const int targetStride = target.width() + 3;
    ShrinkResult result;
    result.out.assign(size_t(targetStride) * size_t(target.height()), 0xA5);
    shrinker.shrink({input.data(), sourceStride, source.width(), source.height()},
                    {result.out.data(), targetStride, target.width(), target.height()}, scaleX, scaleY,
                    kernel);

    const auto sample = [&](int x, int y) {
        return double(input[size_t(y) * size_t(sourceStride) + size_t(x)]);
    };
    const auto position = [](int i, double ratio, int length) {
        const double at = std::clamp((i + 0.5) * ratio - 0.5, 0.0, double(length - 1));
        const int first = int(at);
        return std::tuple(first, std::min(first + 1, length - 1), at - first);
    };
    for (int y = 0; y < target.height(); ++y) {
        const auto [y0, y1, fy] = position(y, scaleY, source.height());
        for (int x = 0; x < target.width(); ++x) {
            const auto [x0, x1, fx] = position(x, scaleX, source.width());
            const double exact = (1 - fy) * ((1 - fx) * sample(x0, y0) + fx * sample(x1, y0)) +
                                 fy * ((1 - fx) * sample(x0, y1) + fx * sample(x1, y1));
            const int ours = result.out[size_t(y) * size_t(targetStride) + size_t(x)];
            result.worst = std::max(result.worst, std::abs(ours - int(std::lround(exact))));
        }
        for (int x = target.width(); x < targetStride; ++x)
            result.tailUntouched =
                result.tailUntouched && result.out[size_t(y) * size_t(targetStride) + size_t(x)] == 0xA5;
    }
    return result;
}

// A large picture encoded by TurboJPEG from a gradient (Qt's painting would take long at this size).
QByteArray gradientJPEG(QSize size, int subsampling)
{
    std::vector<uchar> pixels(size_t(size.width()) * size_t(size.height()) * 3);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            uchar* p = pixels.data() + (size_t(y) * size_t(size.width()) + size_t(x)) * 3;
            p[0] = uchar(x * 255 / size.width());
            p[1] = uchar(y * 255 / size.height());
            p[2] = uchar((x / 64 + y / 64) % 2 * 255);
        }
    tjhandle handle = tjInitCompress();
    uchar* out = nullptr;
    unsigned long length = 0;
    tjCompress2(handle, pixels.data(), size.width(), 0, size.height(), TJPF_RGB, &out, &length, subsampling,
                75, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(length));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The picture turned by QImage's own operations: `quarters` clockwise, then left to right.
QImage turnedByQt(const QImage& image, int quarters, bool mirrored)
{
    const QImage turned = image.transformed(QTransform().rotate(90 * quarters));
    return mirrored ? turned.mirrored(true, false) : turned;
}

// Every pixel different: a picture that shows any misplaced one.
QImage numbered(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x + y * size.width()) % 256, 255));
    return image;
}

// How far two pictures of one size differ: the largest difference of any channel, and the share
// of the pixels where one differs by more than 24.
struct Difference {
    int largest = 0;
    double farShare = 0;
};

Difference difference(const QImage& a, const QImage& b)
{
    Difference d;
    qsizetype far = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int largest = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                          std::abs(qBlue(p) - qBlue(q))});
            d.largest = std::max(d.largest, largest);
            far += largest > 24;
        }
    d.farShare = double(far) / std::max<qsizetype>(1, qsizetype(a.width()) * a.height());
    return d;
}

QList<PictureTurn> allTurns()
{
    QList<PictureTurn> turns;
    for (bool mirrored : {false, true})
        for (int quarters = 0; quarters < 4; ++quarters)
            turns.append(PictureTurn(quarters, mirrored));
    return turns;
}

} // namespace

class TestDecodeImage : public QObject {
    Q_OBJECT
    // As a running stream does: the pool keeps its decoders from one picture to the next.
    const DecoderPool::Use m_decoders{std::make_shared<DecoderPool>()};

    QImage decodeImage(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn = {}) const
    {
        return m_decoders.decode(data, maxPixelSize, turn);
    }

private slots:
    void turnsLayPixelsAsQtDoes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("odd sizes") << QSize(5, 3) << QImage::Format_RGB32;
        QTest::newRow("tall, more than a tile") << QSize(37, 70) << QImage::Format_RGB32;
        QTest::newRow("one row") << QSize(9, 1) << QImage::Format_ARGB32;
        QTest::newRow("8-bit, through QImage") << QSize(6, 4) << QImage::Format_Grayscale8;
    }

    void turnsLayPixelsAsQtDoes()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        const QImage image = numbered(size).convertToFormat(format);
        for (const PictureTurn& turn : allTurns()) {
            const QImage turned = turn.applied(image);
            QCOMPARE(turned.format(), format);
            QCOMPARE(turned.size(), turn.turned(size));
            QCOMPARE(turned, turnedByQt(image, turn.quarters(), turn.mirrored()));
            QCOMPARE(turn.inverse().applied(turned), image);
            if (image.depth() == 32) {
                // A painter given the turn's transform lays the pixels the same way.
                QImage painted(turned.size(), format);
                QPainter painter(&painted);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.setTransform(turn.transform(size));
                painter.drawImage(QPointF(), image);
                painter.end();
                QCOMPARE(painted, turned);
            }
            // Every turn after every other is the turn their combination gives.
            for (const PictureTurn& next : allTurns())
                QCOMPARE(turn.then(next).applied(image), next.applied(turned));
        }
    }

    // The planes turn sample by sample as the picture would: every block and every leftover.
    void turnsPlanes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller than a block") << QSize(5, 3);
        QTest::newRow("whole blocks") << QSize(32, 48);
        QTest::newRow("blocks and leftovers") << QSize(37, 21);
    }

    void turnsPlanes()
    {
        QFETCH(QSize, size);
        const int stride = size.width() + 3;
        std::vector<uchar> plane(size_t(stride) * size_t(size.height()), 0xEE);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                plane[size_t(y * stride + x)] = uchar(x * 7 + y * 31);
        for (int quarters = 1; quarters < 4; ++quarters) {
            const QSize turned = quarters == 2 ? size : size.transposed();
            const int targetStride = turned.width() + 5;
            std::vector<uchar> target(size_t(targetStride) * size_t(turned.height()), 0);
            PlaneTurn::turn(plane.data(), stride, size.width(), size.height(), quarters, target.data(),
                            targetStride);
            QImage source(plane.data(), size.width(), size.height(), stride, QImage::Format_Grayscale8);
            const QImage expected = turnedByQt(source, quarters, false);
            const QImage seen(target.data(), turned.width(), turned.height(), targetStride,
                              QImage::Format_Grayscale8);
            QCOMPARE(seen, expected);
        }
    }

    // Turned on the planes, the picture is the one turned after the conversion, but for the
    // rounding of the chroma's interpolation.
    void planesTurnAsPicturesDo_data()
    {
        QTest::addColumn<int>("subsampling");
        const QList<QPair<const char*, int>> subsamplings{{"4:2:0", TJSAMP_420},
                                                          {"4:2:2", TJSAMP_422},
                                                          {"4:4:0", TJSAMP_440},
                                                          {"4:4:4", TJSAMP_444},
                                                          {"grey", TJSAMP_GRAY}};
        for (const auto& [name, subsampling] : subsamplings)
            QTest::newRow(name) << subsampling;
    }

    void planesTurnAsPicturesDo()
    {
        QFETCH(int, subsampling);
        const QByteArray jpeg = gradientJPEG({384, 240}, subsampling);
        // Shrunk after a full-size decode, and decoded at half size.
        for (std::optional<int> budget : {std::optional<int>(320), std::optional<int>(192)}) {
            const QImage upright = decodeImage(jpeg, budget);
            QVERIFY(!upright.isNull());
            for (const PictureTurn& turn : allTurns()) {
                const QImage turned = decodeImage(jpeg, budget, turn);
                const QImage expected = turn.applied(upright);
                QCOMPARE(turned.size(), expected.size());
                const Difference d = difference(turned, expected);
                QVERIFY2(d.largest <= 3,
                         qPrintable(u"%1 quarters, mirrored %2, budget %3: %4"_qs.arg(turn.quarters())
                                        .arg(turn.mirrored())
                                        .arg(*budget)
                                        .arg(d.largest)));
            }
        }
    }

    // A side that a turn reads from its other end, with chroma shared by two of its pixels, is
    // kept to an even count: one pixel less rather than chroma half a sample off.
    void turnedSidesWithSharedChromaStayEven_data()
    {
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<PictureTurn>("turn");
        QTest::addColumn<QSize>("size");
        const PictureTurn quarter(1, false), half(2, false), threeQuarters(3, false);
        // 383 × 255 to 320: 320 × 213.
        QTest::newRow("4:2:0, rows read backwards") << int(TJSAMP_420) << quarter << QSize(212, 320);
        QTest::newRow("4:2:0, columns read backwards") << int(TJSAMP_420) << threeQuarters << QSize(213, 320);
        QTest::newRow("4:2:0, both") << int(TJSAMP_420) << half << QSize(320, 212);
        QTest::newRow("4:2:0, flipped: no plane turn")
            << int(TJSAMP_420) << PictureTurn::camera(0, true) << QSize(320, 213);
        QTest::newRow("4:2:2, rows") << int(TJSAMP_422) << quarter << QSize(213, 320);
        QTest::newRow("4:4:0, rows") << int(TJSAMP_440) << quarter << QSize(212, 320);
        QTest::newRow("4:4:4") << int(TJSAMP_444) << half << QSize(320, 213);
    }

    void turnedSidesWithSharedChromaStayEven()
    {
        QFETCH(int, subsampling);
        QFETCH(PictureTurn, turn);
        QFETCH(QSize, size);
        const QByteArray jpeg = gradientJPEG({383, 255}, subsampling);
        QCOMPARE(decodeImage(jpeg, 320).size(), QSize(320, 213));
        const QImage turned = decodeImage(jpeg, 320, turn);
        QCOMPARE(turned.size(), size);
    }

    void cameraAndExifTurns_data()
    {
        QTest::addColumn<PictureTurn>("turn");
        QTest::addColumn<QString>("corners"); // the source's corners as seen, clockwise from top left
        // Source corners: a top left, b top right, c bottom right, d bottom left.
        QTest::newRow("camera 0") << PictureTurn::camera(0, false) << u"abcd"_qs;
        QTest::newRow("camera 90") << PictureTurn::camera(90, false) << u"dabc"_qs;
        QTest::newRow("camera 180") << PictureTurn::camera(180, false) << u"cdab"_qs;
        QTest::newRow("camera 270") << PictureTurn::camera(270, false) << u"bcda"_qs;
        QTest::newRow("camera flipped") << PictureTurn::camera(0, true) << u"dcba"_qs;
        QTest::newRow("camera 90 flipped") << PictureTurn::camera(90, true) << u"cbad"_qs;
        QTest::newRow("camera 180 flipped: a mirror") << PictureTurn::camera(180, true) << u"badc"_qs;
        QTest::newRow("camera 45 is none") << PictureTurn::camera(45, false) << u"abcd"_qs;
        QTest::newRow("exif 6: 90 clockwise") << PictureTurn::exif(6) << u"dabc"_qs;
        QTest::newRow("exif 5: transposed") << PictureTurn::exif(5) << u"adcb"_qs;
        QTest::newRow("exif 9 is none") << PictureTurn::exif(9) << u"abcd"_qs;
    }

    void cameraAndExifTurns()
    {
        QFETCH(PictureTurn, turn);
        QFETCH(QString, corners);
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::black);
        const QList<QPair<QChar, QPoint>> marks{
            {u'a', {0, 0}}, {u'b', {2, 0}}, {u'c', {2, 1}}, {u'd', {0, 1}}};
        for (const auto& [name, at] : marks)
            image.setPixel(at, qRgb(name.unicode(), 0, 0));
        const QImage turned = turn.applied(image);
        const int w = turned.width() - 1;
        const int h = turned.height() - 1;
        QString seen;
        for (QPoint at : {QPoint(0, 0), QPoint(w, 0), QPoint(w, h), QPoint(0, h)})
            seen += QChar(qRed(turned.pixel(at)));
        QCOMPARE(seen, corners);
        QCOMPARE(PictureTurn::fromCode(turn.code()), turn);
    }

    // The decoder turns as it decodes, on every path (planes, pixels, PNG), after the picture's
    // own Exif orientation.
    void decodesTurned_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<std::optional<int>>("budget");
        QTest::addColumn<bool>("png");
        for (int orientation : {1, 6, 5})
            for (std::optional<int> budget :
                 {std::optional<int>(), std::optional<int>(40), std::optional<int>(16)})
                QTest::addRow("exif %d, budget %d", orientation, budget.value_or(0))
                    << orientation << budget << false;
        QTest::newRow("png") << 1 << std::optional<int>(40) << true;
    }

    void decodesTurned()
    {
        QFETCH(int, orientation);
        QFETCH(std::optional<int>, budget);
        QFETCH(bool, png);
        QByteArray data = withSegment(encode(quadrants({64, 32})), exifSegment(orientation));
        if (png) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            quadrants({64, 32}).save(&buffer, "PNG");
            data = buffer.data();
        }
        const QImage upright = decodeImage(data, budget);
        QVERIFY(!upright.isNull());
        for (const PictureTurn& turn : allTurns()) {
            const QImage turned = decodeImage(data, budget, turn);
            QCOMPARE(turned.size(), turn.turned(upright.size()));
            QCOMPARE(quadrantColours(turned), quadrantColours(turn.applied(upright)));
        }
    }

    void sizes_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("budget"); // 0: none
        QTest::addColumn<QSize>("expected");

        QTest::newRow("1080p full size") << QSize(1920, 1080) << 0 << QSize(1920, 1080);
        QTest::newRow("1080p at 800") << QSize(1920, 1080) << 800 << QSize(800, 450);
        QTest::newRow("1080p at 960") << QSize(1920, 1080) << 960 << QSize(960, 540);
        QTest::newRow("1080p at its own size") << QSize(1920, 1080) << 1920 << QSize(1920, 1080);
        QTest::newRow("budget above the size") << QSize(1920, 1080) << 4000 << QSize(1920, 1080);
        QTest::newRow("720p at 800") << QSize(1280, 720) << 800 << QSize(800, 450);
        QTest::newRow("portrait at 800") << QSize(1080, 1920) << 800 << QSize(450, 800);
        QTest::newRow("odd sizes") << QSize(1001, 333) << 100 << QSize(100, 33);
        QTest::newRow("odd portrait") << QSize(333, 1001) << 240 << QSize(80, 240);
        QTest::newRow("budget of one pixel") << QSize(640, 480) << 1 << QSize(1, 1);
    }

    void sizes()
    {
        QFETCH(QSize, source);
        QFETCH(int, budget);
        QFETCH(QSize, expected);

        const QImage image =
            decodeImage(encode(quadrants(source)), budget ? std::optional(budget) : std::nullopt);
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        if (expected.width() >= 8 && expected.height() >= 8)
            QCOMPARE(quadrantColours(image), u"rgwb"_qs);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
    }

    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        for (int orientation = 1; orientation <= 8; ++orientation)
            for (bool bigEndian : {false, true})
                QTest::addRow("%d %s", orientation, bigEndian ? "MM" : "II") << orientation << bigEndian;
    }

    void orientation()
    {
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);

        const QByteArray jpeg = withSegment(encode(quadrants({64, 32})), exifSegment(orientation, bigEndian));
        const QImage expected = readWithQt(jpeg);
        QVERIFY(!expected.isNull());
        const bool turned = orientation >= 5;
        QCOMPARE(expected.size(), turned ? QSize(32, 64) : QSize(64, 32));

        const QImage full = decodeImage(jpeg, std::nullopt);
        QCOMPARE(full.size(), expected.size());
        QCOMPARE(quadrantColours(full), quadrantColours(expected));

        const QImage small = decodeImage(jpeg, 16);
        QCOMPARE(small.size(), turned ? QSize(8, 16) : QSize(16, 8));
        QCOMPARE(quadrantColours(small), quadrantColours(expected));
    }

    void exifWithoutOrientation()
    {
        const QImage source = quadrants({64, 32});
        const QByteArray thumbnail = encode(quadrants({8, 8}).transformed(QTransform().rotate(90)));
        const QImage image =
            decodeImage(withSegment(encode(source), exifSegment(0, true, thumbnail)), std::nullopt);
        QCOMPARE(image.size(), QSize(64, 32)); // the picture itself, never the embedded thumbnail
        QCOMPARE(quadrantColours(image), u"rgwb"_qs);
    }

    void encodings_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("colours");

        const QImage picture = quadrants({96, 64});
        const QByteArray progressive = cjpeg(picture, {u"-progressive"_qs});
        QTest::newRow("progressive") << progressive << u"rgwb"_qs;
        QTest::newRow("progressive, 400 scans") << withRepeatedFirstScan(progressive, 390) << u"rgwb"_qs;
        QTest::newRow("restart markers") << cjpeg(picture, {u"-restart"_qs, u"1B"_qs}) << u"rgwb"_qs;
        QTest::newRow("4:4:4 arithmetic coding")
            << cjpeg(picture, {u"-sample"_qs, u"1x1"_qs, u"-arithmetic"_qs}) << u"rgwb"_qs;
        QTest::newRow("greyscale") << encode(picture.convertToFormat(QImage::Format_Grayscale8)) << QString();
        const QByteArray plain = encode(picture);
        QTest::newRow("stray bytes before the end marker")
            << withStrayBytesBefore(plain, "\xFF\xD9") << u"rgwb"_qs;
        QTest::newRow("stray bytes before the frame header")
            << withStrayBytesBefore(plain, "\xFF\xC0") << u"rgwb"_qs;
        QTest::newRow("4:2:0 with restart markers and stray bytes before one")
            << withStrayBytesBefore(cjpeg(picture, {u"-sample"_qs, u"2x2"_qs, u"-restart"_qs, u"1"_qs}),
                                    "\xFF\xD1")
            << u"rgwb"_qs;
        QTest::newRow("CMYK") << cmykJPEG(picture, JCS_CMYK) << u"rgwb"_qs;
        QTest::newRow("YCCK") << cmykJPEG(picture, JCS_YCCK) << u"rgwb"_qs;
        QTest::newRow("progressive CMYK") << cmykJPEG(picture, JCS_CMYK, true) << u"rgwb"_qs;

        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        QTest::newRow("PNG snapshot") << png << u"rgwb"_qs;
    }

    void encodings()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, colours);
        QVERIFY(!data.isEmpty());

        // Full size, half size straight from the decoder, and a shrink after it (on the YCbCr planes
        // where the picture has them).
        const std::pair<std::optional<int>, QSize> budgets[] = {
            {std::nullopt, QSize(96, 64)}, {48, QSize(48, 32)}, {40, QSize(40, 27)}};
        for (const auto& [budget, size] : budgets) {
            const QImage image = decodeImage(data, budget);
            QCOMPARE(image.size(), size);
            QVERIFY(image.format() == QImage::Format_RGB32 ||
                    image.format() == QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(quadrantColours(image), colours.isNull() ? quadrantColours(readWithQt(data)) : colours);
        }
    }

    // Four-component pictures decode with their inks as Adobe stores them: a colour channel is its
    // value times K, here a dark orange with K at half.
    void cmykColours()
    {
        QImage orange(48, 32, QImage::Format_RGB32);
        orange.fill(qRgb(128, 64, 0));
        for (const J_COLOR_SPACE colourSpace : {JCS_CMYK, JCS_YCCK}) {
            const QByteArray jpeg = cmykJPEG(orange, colourSpace);
            for (const std::optional<int> budget :
                 {std::optional<int>(), std::optional(16), std::optional(40)}) {
                const QImage image = decodeImage(jpeg, budget);
                QCOMPARE(image.format(), QImage::Format_RGB32);
                QCOMPARE(std::max(image.width(), image.height()), budget.value_or(48));
                const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
                QVERIFY2(std::abs(qRed(c) - 128) <= 4 && std::abs(qGreen(c) - 64) <= 4 && qBlue(c) <= 4 &&
                             qAlpha(c) == 255,
                         qPrintable(QString::number(c, 16)));
            }
        }
    }

    // A shrink by less than half after the scaled decoding runs on the YCbCr planes: every
    // subsampling must keep its colours on the luma grid, which a shifted or mis-scaled chroma
    // plane breaks along the blue blocks and the gradients.
    void subsamplings_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QSize>("expected");
        // Mean difference from Qt's smooth scaling of the full picture, in levels: the scaled
        // decoding itself differs from it, the more the smaller it decodes.
        QTest::addColumn<double>("tolerance");

        const auto sample = [](const char* factors) {
            return QStringList{u"-sample"_qs, QString::fromLatin1(factors)};
        };
        const QSize odd(203, 121);
        const QSize small(150, 89);
        // Subsampled chroma stays subsampled at the target size, where a chroma sample covers two
        // pixels: the blue blocks' edges step by two pixels instead of blending.
        QTest::newRow("4:4:4") << sample("1x1") << int(TJSAMP_444) << odd << 150 << small << 3.0;
        QTest::newRow("4:2:2") << sample("2x1") << int(TJSAMP_422) << odd << 150 << small << 5.5;
        QTest::newRow("4:2:0") << sample("2x2") << int(TJSAMP_420) << odd << 150 << small << 8.5;
        QTest::newRow("4:4:0") << sample("1x2") << int(TJSAMP_440) << odd << 150 << small << 5.5;
        QTest::newRow("4:1:1") << sample("4x1") << int(TJSAMP_411) << odd << 150 << small << 3.0;
        QTest::newRow("greyscale") << QStringList{u"-grayscale"_qs} << int(TJSAMP_GRAY) << odd << 150 << small
                                   << 3.0;
        QTest::newRow("4:2:0 portrait")
            << sample("2x2") << int(TJSAMP_420) << QSize(121, 203) << 150 << QSize(89, 150) << 8.5;
        QTest::newRow("4:2:0 after a half-size decode")
            << sample("2x2") << int(TJSAMP_420) << QSize(641, 361) << 250 << QSize(250, 141) << 15.0;
        QTest::newRow("4:2:2 after a quarter-size decode")
            << sample("2x1") << int(TJSAMP_422) << QSize(1001, 333) << 200 << QSize(200, 67) << 21.0;
        QTest::newRow("4:2:0 after an eighth-size decode")
            << sample("2x2") << int(TJSAMP_420) << QSize(1601, 901) << 150 << QSize(150, 84) << 28.0;
        QTest::newRow("4:4:0 after a half-size decode")
            << sample("1x2") << int(TJSAMP_440) << QSize(641, 361) << 250 << QSize(250, 141) << 15.0;
        QTest::newRow("greyscale after a quarter-size decode")
            << QStringList{u"-grayscale"_qs} << int(TJSAMP_GRAY) << QSize(1001, 333) << 200 << QSize(200, 67)
            << 21.0;
        // 4:2:2 as ffmpeg writes it.
        QTest::newRow("4:2:2 written as 2x2 and 1x2")
            << sample("2x2,1x2,1x2") << int(TJSAMP_422) << QSize(641, 361) << 250 << QSize(250, 141) << 15.0;
    }

    void subsamplings()
    {
        QFETCH(QStringList, options);
        QFETCH(int, subsampling);
        QFETCH(QSize, source);
        QFETCH(int, budget);
        QFETCH(QSize, expected);
        QFETCH(double, tolerance);

        const QByteArray jpeg = cjpeg(pattern(source), options + QStringList{u"-quality"_qs, u"95"_qs});
        QVERIFY(!jpeg.isEmpty());
        tjhandle handle = tjInitDecompress();
        int width = 0, height = 0, actual = -1, colorspace = 0;
        tjDecompressHeader3(handle, reinterpret_cast<const uchar*>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &width, &height, &actual, &colorspace);
        tjDestroy(handle);
        QCOMPARE(actual, subsampling);

        const QImage image = decodeImage(jpeg, budget);
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QCOMPARE(qAlpha(image.pixel(expected.width() - 1, expected.height() - 1)), 255);
        const QImage reference = readWithQt(jpeg)
                                     .convertToFormat(QImage::Format_RGB32)
                                     .scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double difference = meanDifference(image, reference);
        QVERIFY2(difference < tolerance, qPrintable(QString::number(difference)));

        // A damaged copy is refused on the same path and leaves the decoder usable.
        QVERIFY(decodeImage(jpeg.left(jpeg.size() * 2 / 3), budget).isNull());
        QCOMPARE(decodeImage(jpeg, budget).size(), expected);
    }

    // Sharp colour edges after the shrink on the planes. Kept subsampled at the target size, a
    // chroma sample covers two pixels, so colour reaches up to two pixels past an edge (Qt's own
    // decoding and smooth scaling, a pixel and a half); a chroma plane slightly off the luma grid,
    // or scaled at a ratio of its own, smears it further on one side of each block.
    void colourEdges_data()
    {
        QTest::addColumn<QString>("factors");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("budget");

        for (const char* factors : {"1x1", "2x1", "2x2", "1x2"}) {
            QTest::addRow("%s, odd", factors) << QString::fromLatin1(factors) << QSize(203, 121) << 150;
            QTest::addRow("%s, after a half-size decode", factors)
                << QString::fromLatin1(factors) << QSize(640, 362) << 250;
        }
    }

    void colourEdges()
    {
        QFETCH(QString, factors);
        QFETCH(QSize, source);
        QFETCH(int, budget);

        const QByteArray jpeg =
            cjpeg(redBlueBlocks(source), {u"-sample"_qs, factors, u"-quality"_qs, u"95"_qs});
        QVERIFY(!jpeg.isEmpty());
        const QImage image = decodeImage(jpeg, budget);
        QCOMPARE(std::max(image.width(), image.height()), budget);
        const double ratioX = double(source.width()) / image.width();
        const double ratioY = double(source.height()) / image.height();
        // Distance from a pixel's centre to the nearest edge across one axis, in target pixels.
        const auto distance = [](int at, double ratio) {
            const double inBlock = std::fmod((at + 0.5) * ratio, 13.0);
            return std::min(inBlock, 13.0 - inBlock) / ratio;
        };
        int nearEdge = 0; // the largest colour error between one and a half and two pixels away
        int inside = 0;   // and further
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const double away = std::min(distance(x, ratioX), distance(y, ratioY));
                const bool blue = (int((x + 0.5) * ratioX) / 13 + int((y + 0.5) * ratioY) / 13) % 2;
                const QRgb c = image.pixel(x, y);
                const int error = std::max(
                    {std::abs(qRed(c) - (blue ? 0 : 255)), qGreen(c), std::abs(qBlue(c) - (blue ? 255 : 0))});
                if (away >= 2)
                    inside = std::max(inside, error);
                else if (away >= 1.5)
                    nearEdge = std::max(nearEdge, error);
            }
        QVERIFY2(nearEdge <= 100, qPrintable(QString::number(nearEdge)));
        QVERIFY2(inside <= 40, qPrintable(QString::number(inside)));
    }

    // A progressive picture whose chroma scans are missing (the kind a fuzzer finds): the chroma
    // components never appear in a scan, and the picture decodes to its luma with neutral chroma on
    // every path.
    void missingChromaScans()
    {
        QTemporaryFile script;
        QVERIFY(script.open());
        script.write("0: 0 0 0 0;\n0: 1 63 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n");
        script.close();
        const QByteArray full =
            cjpeg(quadrants({203, 121}), {u"-sample"_qs, u"2x2"_qs, u"-scans"_qs, script.fileName()});
        QCOMPARE(countMarkers(full, 0xDA), 6);
        qsizetype third = -1;
        for (int i = 0; i < 3; ++i)
            third = full.indexOf(QByteArray("\xFF\xDA", 2), third + 1);
        const QByteArray lumaOnly = full.left(third) + QByteArray("\xFF\xD9", 2);

        for (int budget : {0, 100, 24}) { // full size, a shrink after half size, after an eighth
            const QImage image = decodeImage(lumaOnly, budget ? std::optional(budget) : std::nullopt);
            QCOMPARE(std::max(image.width(), image.height()), budget ? budget : 203);
            int spread = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb c = image.pixel(x, y);
                    spread =
                        std::max({spread, std::abs(qRed(c) - qGreen(c)), std::abs(qGreen(c) - qBlue(c))});
                }
            QVERIFY2(spread <= 3, qPrintable(QStringLiteral("budget %1: %2").arg(budget).arg(spread)));
        }
    }

    // A picture may define a Huffman table that none of its scans uses, with values no scan could
    // use (here a DC table of symbol 32): it decodes all the same, and the table must not reach the
    // conversion of the next picture's planes.
    void unusedHuffmanTable()
    {
        QByteArray table =
            QByteArray::fromHex("FFC40014") + char(0x01) + char(1) + QByteArray(15, '\0') + char(0x20);
        const QByteArray grey =
            withSegment(encode(quadrants({64, 48}).convertToFormat(QImage::Format_Grayscale8)), table);
        QCOMPARE(decodeImage(grey, std::nullopt).size(), QSize(64, 48));
        const QImage next = decodeImage(encode(quadrants({320, 240})), 200);
        QCOMPARE(next.size(), QSize(200, 150));
        QCOMPARE(quadrantColours(next), u"rgwb"_qs);
    }

    // Some cameras send pictures without Huffman tables, which then decode with the standard ones,
    // whatever tables the picture before (here one with tables of its own) defined.
    void missingHuffmanTables()
    {
        const QByteArray own = cjpeg(pattern({96, 64}), {u"-optimize"_qs});
        QVERIFY(!own.isEmpty());
        const QByteArray standard = encode(pattern({96, 64}));
        QByteArray bare = standard;
        for (qsizetype at = bare.indexOf(QByteArray("\xFF\xC4", 2)); at >= 0;
             at = bare.indexOf(QByteArray("\xFF\xC4", 2)))
            bare.remove(at, 2 + ((uchar(bare[at + 2]) << 8) | uchar(bare[at + 3])));
        QCOMPARE(countMarkers(bare, 0xC4), 0);

        for (const std::optional<int> budget : {std::optional<int>(), std::optional(40)}) {
            const QImage expected = decodeImage(standard, budget).copy();
            QVERIFY(!decodeImage(own, budget).isNull());
            const QImage image = decodeImage(bare, budget);
            QCOMPARE(image, expected);
        }
    }

    // At an eighth of its size a picture that fits the budget converts its planes as they come, and
    // TurboJPEG reads them in rows of whole chroma samples: 378 luma samples for a 4:2:0 picture
    // 3009 wide (377 at an eighth), also in the last row. The planes must hold that. Decoded by a
    // fresh decoder, so that the planes are as large as this picture needs and a sanitizer sees a
    // read past them.
    void eighthSizeWithoutShrink_data()
    {
        QTest::addColumn<int>("subsampling");
        QTest::newRow("4:2:0") << int(TJSAMP_420);
        QTest::newRow("4:2:2") << int(TJSAMP_422);
    }

    void eighthSizeWithoutShrink()
    {
        QFETCH(int, subsampling);
        const QSize size(3009, 6400);
        const QByteArray jpeg = gradientJPEG(size, subsampling);
        QVERIFY(!jpeg.isEmpty());
        const QSize eighth(377, 800);

        Decoder fresh;
        const QImage image = fresh.decode(jpeg, 800);
        QCOMPARE(image.size(), eighth);
        // The gradient: red grows to the right, green downwards.
        const QRgb last = image.pixel(eighth.width() - 1, eighth.height() - 1);
        QVERIFY2(qRed(last) > 240 && qGreen(last) > 240, qPrintable(QString::number(last, 16)));

        JPEGDecoder planes;
        JPEGDecoder::Header header;
        QVERIFY(planes.readHeader(reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()),
                                  header));
        QVERIFY(planes.decode(8, false));
        QCOMPARE(planes.planeCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(planes.plane(i).stride >= tjPlaneWidth(i, eighth.width(), subsampling),
                     qPrintable(QString::number(i)));
            QVERIFY2(planes.plane(i).rows >= tjPlaneHeight(i, eighth.height(), subsampling),
                     qPrintable(QString::number(i)));
        }
    }

    // A decoder keeps the planes and scratch pictures of its last picture for the next one, but no
    // more than 16 MB of them: a large picture's go with it, and pictures that change size never
    // add up. Here the planes of a 15-megapixel picture shrunk at full size (22 MB).
    void keepsBoundedScratch()
    {
        const QByteArray large = gradientJPEG({5000, 3000}, TJSAMP_420);
        const QByteArray small = encode(quadrants({640, 360}));
        Decoder decoder;
        QCOMPARE(decoder.decode(small, 600).size(), QSize(600, 338));
        QVERIFY(decoder.keptBytes() > 0);
        QCOMPARE(decoder.decode(large, 3000).size(), QSize(3000, 1800));
        QVERIFY2(decoder.keptBytes() <= Decoder::kMaxKeptBytes,
                 qPrintable(QString::number(decoder.keptBytes())));
        QCOMPARE(decoder.decode(small, 600).size(), QSize(600, 338));
        QVERIFY2(decoder.keptBytes() <= Decoder::kMaxKeptBytes,
                 qPrintable(QString::number(decoder.keptBytes())));
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("budget");

        const QByteArray good = encode(quadrants({320, 240}), 95);
        QByteArray noise(4096, '\0');
        QRandomGenerator random(3);
        for (char& c : noise)
            c = char(random.bounded(256));

        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("smallest image") << QByteArray::fromHex("FFD8FFD9") << 0;
        QTest::newRow("noise") << noise << 0;
        QTest::newRow("JPEG head on noise") << good.left(2) + noise << 0;
        QTest::newRow("truncated") << good.left(good.size() / 2) << 0;
        QTest::newRow("truncated, with budget") << good.left(good.size() / 2) << 100;
        // The stray bytes give a warning that leaves the picture usable, the truncation one that does not.
        const QByteArray stray = withStrayBytesBefore(
            cjpeg(quadrants({320, 240}), {u"-sample"_qs, u"2x2"_qs, u"-restart"_qs, u"1"_qs}), "\xFF\xD0");
        QTest::newRow("truncated after stray bytes, with budget") << stray.left(stray.size() * 2 / 3) << 100;
        const QByteArray scans =
            withRepeatedFirstScan(cjpeg(quadrants({320, 240}), {u"-progressive"_qs}), 600);
        QTest::newRow("more than 500 scans") << scans << 0;
        QTest::newRow("more than 500 scans, with budget") << scans << 100;
        QTest::newRow("frame of 60000 x 60000") << withFrameSize(good, 60000, 60000) << 800;
        QTest::newRow("frame of 7000 x 7000, no data") << withFrameSize(good, 7000, 7000) << 800;
        QTest::newRow("frame of 0 x 0") << withFrameSize(good, 0, 0) << 0;
        // A warning (the stray bytes), then an error that stops the decoding before any row.
        const QByteArray failsAfterWarning = withStrayBytesBefore(withUndefinedQuantTable(good), "\xFF\xC0");
        QTest::newRow("error after a warning") << failsAfterWarning << 0;
        QTest::newRow("error after a warning, with budget") << failsAfterWarning << 100;
        QTest::newRow("budget of 0") << good << -1;
        const QByteArray cmykScans =
            withRepeatedFirstScan(cmykJPEG(quadrants({320, 240}), JCS_CMYK, true), 600);
        QTest::newRow("CMYK, more than 500 scans") << cmykScans << 0;
        QTest::newRow("CMYK, more than 500 scans, with budget") << cmykScans << 100;
        QTest::newRow("YCCK, more than 500 scans, with budget")
            << withRepeatedFirstScan(cmykJPEG(quadrants({320, 240}), JCS_YCCK, true), 600) << 100;
        // Only PNG goes to Qt's image readers: no other format, however well it decodes there.
        const auto saved = [](const char* format) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            quadrants({32, 24}).save(&buffer, format);
            return bytes;
        };
        QTest::newRow("BMP") << saved("BMP") << 0;
        QTest::newRow("PPM") << saved("PPM") << 16;
        QTest::newRow("XPM") << saved("XPM") << 0;
        QTest::newRow("GIF") << QByteArray::fromHex("47494638396104000400f00000ff000000000021f90400000000002c"
                                                    "0000000004000400000204848f0905003b")
                             << 0;
        QTest::newRow("SVG") << QByteArray(
                                    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="24">)"
                                    R"(<rect width="32" height="24" fill="red"/></svg>)")
                             << 16;
        QTest::newRow("TIFF") << tiff() << 0;
    }

    void refuses()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, budget);
        const auto maxPixelSize = budget == 0 ? std::nullopt : std::optional(budget < 0 ? 0 : budget);
        QVERIFY(decodeImage(data, maxPixelSize).isNull());
        // A refused image leaves the decoder fit for the next one.
        QCOMPARE(decodeImage(solid({16, 16}, Qt::red), std::nullopt).size(), QSize(16, 16));
    }

    // The plane filter: every vector kernel gives the plain kernel's bytes, which stay within a
    // level or two of exact bilinear interpolation, and nothing lands past the end of a line.
    void shrinkPlane_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSizeF>("scale"); // empty: source size over target size

        QTest::newRow("half-size 1080p to 800") << QSize(960, 540) << QSize(800, 450) << QSizeF();
        QTest::newRow("720p to 800") << QSize(1280, 720) << QSize(800, 450) << QSizeF();
        QTest::newRow("odd, near halving") << QSize(401, 203) << QSize(201, 102) << QSizeF();
        QTest::newRow("odd, slight") << QSize(203, 121) << QSize(199, 119) << QSizeF();
        QTest::newRow("chroma of an odd 4:2:0 picture")
            << QSize(102, 61) << QSize(75, 45) << QSizeF(203.0 / 150, 121.0 / 89);
        // Right after the row above: the taps kept for the same sizes must not serve another ratio.
        QTest::newRow("same sizes, own ratio") << QSize(102, 61) << QSize(75, 45) << QSizeF();
        QTest::newRow("same size") << QSize(67, 13) << QSize(67, 13) << QSizeF();
        QTest::newRow("enlarging") << QSize(30, 20) << QSize(50, 33) << QSizeF();
        QTest::newRow("more than halving") << QSize(200, 30) << QSize(37, 9) << QSizeF();
        QTest::newRow("narrower than a load") << QSize(15, 9) << QSize(9, 5) << QSizeF();
        QTest::newRow("one column") << QSize(1, 40) << QSize(1, 25) << QSizeF();
        QTest::newRow("one sample") << QSize(1, 1) << QSize(1, 1) << QSizeF();
    }

    void shrinkPlane()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(QSizeF, scale);
        const double scaleX = scale.isEmpty() ? double(source.width()) / target.width() : scale.width();
        const double scaleY = scale.isEmpty() ? double(source.height()) / target.height() : scale.height();

        PlaneShrinker shrinker;
        const ShrinkResult plain =
            shrinkAgainstExact(shrinker, source, target, scaleX, scaleY, PlaneShrinker::Kernel::Plain);
        QVERIFY(plain.tailUntouched);
        QVERIFY2(plain.worst <= 2, qPrintable(QString::number(plain.worst)));

        for (PlaneShrinker::Kernel kernel :
             {PlaneShrinker::Kernel::SSSE3, PlaneShrinker::Kernel::AVX2, PlaneShrinker::Kernel::Best}) {
            if (PlaneShrinker::supported(kernel))
                QVERIFY2(shrinkAgainstExact(shrinker, source, target, scaleX, scaleY, kernel).out ==
                             plain.out,
                         qPrintable(QString::number(int(kernel))));
        }
    }

    // The plane filter keeps the taps of the last few sizes. A picture whose width changes by a
    // pixel finds its rows kept and its columns not, and the columns must not take the place of the
    // rows in use: rows filtered with column taps are wrong and read past the plane. Each sequence
    // runs through a filter of its own, so that it starts from an empty cache, and every plane (the luma and
    // both chroma planes of a 4:2:0 picture decoded at full size, in the order the decoder shrinks them) is
    // held to exact bilinear interpolation in a buffer that ends with the plane.
    void shrinkPlaneLayoutCache_data()
    {
        QTest::addColumn<QList<QSize>>("pictures");
        QTest::addColumn<int>("budget");

        QTest::newRow("width steps by a pixel") << QList<QSize>{{1279, 720}, {1280, 720}, {1281, 720}} << 960;
        QTest::newRow("width steps back and forth")
            << QList<QSize>{{1280, 720}, {1281, 720}, {1280, 720}, {1279, 720}, {1281, 720}} << 960;
        QTest::newRow("portrait and landscape")
            << QList<QSize>{{720, 1280}, {721, 1280}, {1280, 720}, {722, 1280}, {1281, 720}} << 960;
        QTest::newRow("portrait, height steps") << QList<QSize>{{540, 1279}, {540, 1280}, {540, 1281}} << 960;
        QList<QSize> many;
        for (int i = 0; i < 24; ++i)
            many.append(i % 3 ? QSize(1000 + 7 * i, 720 - i) : QSize(600 + i, 1100 - 3 * i));
        QTest::newRow("many sizes") << many << 960;
    }

    void shrinkPlaneLayoutCache()
    {
        QFETCH(QList<QSize>, pictures);
        QFETCH(int, budget);

        QStringList failures;
        PlaneShrinker shrinker;
        for (const QSize picture : pictures) {
            const QSize target = fittedSize(picture, budget);
            const double scaleX = double(picture.width()) / target.width();
            const double scaleY = double(picture.height()) / target.height();
            const QSize chroma(tjPlaneWidth(1, picture.width(), TJSAMP_420),
                               tjPlaneHeight(1, picture.height(), TJSAMP_420));
            const QSize chromaTarget(tjPlaneWidth(1, target.width(), TJSAMP_420),
                                     tjPlaneHeight(1, target.height(), TJSAMP_420));
            const std::pair<QSize, QSize> planes[] = {
                {picture, target}, {chroma, chromaTarget}, {chroma, chromaTarget}};
            for (const auto& [from, to] : planes) {
                const ShrinkResult result =
                    shrinkAgainstExact(shrinker, from, to, scaleX, scaleY, PlaneShrinker::Kernel::Best);
                if (result.worst > 2 || !result.tailUntouched)
                    failures.append(QStringLiteral("%1x%2 plane %3x%4: off by %5")
                                        .arg(picture.width())
                                        .arg(picture.height())
                                        .arg(from.width())
                                        .arg(from.height())
                                        .arg(result.worst));
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"; ")));
    }

    // The same through the decoder: pictures of changing sizes through one decoder come out as each
    // does through a fresh one.
    void decodesChangingSizes()
    {
        const QList<QSize> sizes{{1279, 720}, {1280, 720}, {1281, 720},
                                 {720, 1280}, {1280, 720}, {721, 1280}};
        QList<QByteArray> pictures;
        for (const QSize size : sizes)
            pictures.append(encode(pattern(size), 90));
        const auto decodeFresh = [](const QList<QByteArray>& list) {
            QList<QImage> out;
            Decoder fresh;
            for (const QByteArray& jpeg : list)
                out.append(fresh.decode(jpeg, 960).copy());
            return out;
        };
        const QList<QImage> inTurn = decodeFresh(pictures);
        QCOMPARE(inTurn.size(), pictures.size());
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            const QList<QImage> alone = decodeFresh({pictures[i]});
            QCOMPARE(inTurn[i].size(), fittedSize(sizes[i], 960));
            QVERIFY2(inTurn[i] == alone.first(), qPrintable(QStringLiteral("picture %1").arg(i)));
        }
    }

    void downscale_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<double>("tolerance"); // mean difference from Qt's smooth filter, in levels
        QTest::newRow("half-size 1080p to 800") << QSize(960, 540) << QSize(800, 450) << 6.0;
        QTest::newRow("720p to 800") << QSize(1280, 720) << QSize(800, 450) << 6.0;
        QTest::newRow("portrait, odd") << QSize(333, 1001) << QSize(80, 240) << 6.0;
        QTest::newRow("more than halving") << QSize(640, 480) << QSize(100, 75) << 6.0;
        // Halving leaves out an odd last row or column, which shows only in pictures this small.
        QTest::newRow("one row") << QSize(64, 48) << QSize(4, 1) << 40.0;
        QTest::newRow("tiny") << QSize(3, 2) << QSize(1, 1) << 40.0;
    }

    void downscale()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(double, tolerance);

        const QImage picture = pattern(source);
        const QImage ours = ::downscale(picture, target);
        QCOMPARE(ours.size(), target);
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        QCOMPARE(qAlpha(ours.pixel(target.width() - 1, target.height() - 1)), 255);
        // Looks like Qt's area-averaging filter.
        const QImage qt = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(meanDifference(ours, qt) < tolerance, qPrintable(QString::number(meanDifference(ours, qt))));
    }

    void downscaleKeepsThinLines()
    {
        // A one-pixel line anywhere in the half-size 1080p picture still shows at 800 wide.
        for (int at = 0; at < 960; at += 7) {
            QImage picture(960, 8, QImage::Format_RGB32);
            picture.fill(Qt::black);
            for (int y = 0; y < 8; ++y)
                picture.setPixel(at, y, qRgb(255, 255, 255));
            const QImage small = ::downscale(picture, {800, 7});
            int brightest = 0;
            for (int x = 0; x < small.width(); ++x)
                brightest = std::max(brightest, qGreen(small.pixel(x, 3)));
            QVERIFY2(brightest >= 100, qPrintable(QStringLiteral("line at %1: %2").arg(at).arg(brightest)));
        }
    }

    void decodesOnManyThreads()
    {
        const QByteArray jpeg = encode(quadrants({640, 360}));
        QList<int> budgets;
        for (int i = 0; i < 32; ++i)
            budgets.append(i % 2 ? 160 : 320);
        const QList<QSize> sizes = QtConcurrent::blockingMapped(budgets, [&](int budget) {
            // Corrupt images in between must not disturb the other threads' decoders.
            decodeImage(QByteArray::fromHex("FFD8FFD9"), budget);
            return decodeImage(jpeg, budget).size();
        });
        for (qsizetype i = 0; i < sizes.size(); ++i)
            QCOMPARE(sizes[i], budgets[i] == 160 ? QSize(160, 90) : QSize(320, 180));
    }

    // Pictures reuse the memory of pictures already dropped, never of one still held, and a
    // picture may be dropped on any thread, also after the thread that decoded it has ended.
    void picturesReuseMemory()
    {
        const auto pool = std::make_shared<DecoderPool>();
        const DecoderPool::Use use(pool);
        const QByteArray first = encode(quadrants({640, 360}));
        const QByteArray second = encode(redBlueBlocks({640, 360}));
        QImage held = pool->decode(first, 320);
        QCOMPARE(held.size(), QSize(320, 180));
        const QImage heldCopy = held.copy();
        const uchar* heldBits = held.constBits();

        QImage next = pool->decode(second, 320);
        QVERIFY(next.constBits() != heldBits);
        QCOMPARE(held, heldCopy); // untouched by the later decode
        next = QImage();
        held = QImage();
        QCOMPARE(pool->idlePictureBuffers(), size_t(2));
        const QImage again = pool->decode(second, 320);
        QCOMPARE(pool->idlePictureBuffers(), size_t(1));
        QCOMPARE(quadrantColours(pool->decode(first, 320)), quadrantColours(heldCopy));

        // No more than a few wait, of any sizes together; the oldest go first.
        std::vector<QImage> many;
        for (int i = 0; i < 6; ++i)
            many.push_back(pool->decode(first, 320));
        many.clear();
        QCOMPARE(pool->idlePictureBuffers(), PictureMemory::kKept);
        QImage small = pool->decode(first, 160);
        QCOMPARE(small.size(), QSize(160, 90));
        QCOMPARE(pool->idlePictureBuffers(), PictureMemory::kKept); // none of its size waited
        small = QImage();
        QCOMPARE(pool->idlePictureBuffers(), PictureMemory::kKept); // in place of the oldest
        const QImage large = pool->decode(first, 320);
        QCOMPARE(pool->idlePictureBuffers(), PictureMemory::kKept - 1);
        small = pool->decode(first, 160);
        QCOMPARE(pool->idlePictureBuffers(), PictureMemory::kKept - 2);

        // Decoded on a thread that ends before its picture is dropped here.
        QImage orphan;
        QThread* thread = QThread::create([&] { orphan = pool->decode(first, 320); });
        thread->start();
        QVERIFY(thread->wait(10'000));
        delete thread;
        QCOMPARE(quadrantColours(orphan), quadrantColours(heldCopy));
        orphan = QImage(); // sanitizer builds catch a use after free here
    }

    // Streams on many threads share a few decoders, lent no more than so many at once; when the
    // last user goes, the pool keeps nothing, and pictures still held give their memory back as
    // they go.
    void poolKeepsOnlyWhileUsed()
    {
        const auto pool = std::make_shared<DecoderPool>(3);
        const QByteArray jpeg = encode(quadrants({640, 360}));
        const QImage expected = Decoder().decode(jpeg, 320).copy();
        std::optional<DecoderPool::Use> use(std::in_place, pool);
        QCOMPARE(pool->users(), 1);

        constexpr int kThreads = 8;
        std::vector<QImage> last(kThreads);
        std::atomic<int> wrong = 0;
        std::vector<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(QThread::create([&, t] {
                const DecoderPool::Use stream(pool);
                for (int i = 0; i < 20; ++i) {
                    last[size_t(t)] = pool->decode(jpeg, 320);
                    if (last[size_t(t)] != expected)
                        ++wrong;
                }
            }));
            threads.back()->start();
        }
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(30'000));
            delete thread;
        }
        QCOMPARE(wrong.load(), 0);
        QVERIFY2(pool->mostLent() >= 1 && pool->mostLent() <= 3,
                 qPrintable(QString::number(pool->mostLent())));
        QCOMPARE(pool->users(), 1);
        QVERIFY(pool->idleDecoders() >= 1);
        QVERIFY(pool->idleDecoders() <= DecoderPool::kIdleDecoders);
        QVERIFY(pool->keptBytes() > 0);

        use.reset();
        QCOMPARE(pool->users(), 0);
        QCOMPARE(pool->idleDecoders(), size_t(0));
        QCOMPARE(pool->idlePictureBuffers(), size_t(0));
        last.clear(); // the pictures on screen go after their streams
        QCOMPARE(pool->idlePictureBuffers(), size_t(0));
        // Without users it still decodes, on a decoder it does not keep.
        QCOMPARE(pool->decode(jpeg, 320), expected);
        QCOMPARE(pool->idleDecoders(), size_t(0));
        QCOMPARE(pool->idlePictureBuffers(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestDecodeImage)
#include "tst_decodeimage.moc"
