#include "Decode/Decoder.h"

#include "Decode/Downscale.h"
#include "Decode/JPEGDecoder.h"
#include "Decode/PictureMemory.h"
#include "Decode/PictureTurn.h"
#include "Decode/PlaneConverter.h"
#include "Decode/PlaneShrinker.h"
#include "Decode/PlaneTurn.h"

#include <QBuffer>
#include <QImageReader>

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Larger pictures are refused: a few header bytes must not make us allocate gigabytes.
constexpr qint64 kMaxPixels = 50'000'000;

QSize fitted(QSize size, int maxPixelSize)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixelSize)
        return size;
    const auto scale = [&](int side) {
        return std::max(1, int((qint64(side) * maxPixelSize + longer / 2) / longer));
    };
    return {scale(size.width()), scale(size.height())};
}

bool isPNG(const QByteArray& data) { return data.startsWith("\x89PNG\r\n\x1A\n"); }

// PNG snapshots go to Qt's PNG reader, and only to it: no other image plugin installed (TIFF, SVG and
// the rest) parses what a server sends.
QImage decodePNG(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels)
        return {};
    if (maxPixelSize) {
        // The reader scales before it applies the orientation, so the bound applies to either order.
        reader.setScaledSize(fitted(size, *maxPixelSize));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return turn.applied(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                      : QImage::Format_RGB32));
}

// CMYK as libjpeg gives it, Adobe's way (each ink stored inverted, as Photoshop writes it and Qt
// reads it): a colour channel is its value times K. Converted in place to RGB32.
void cmykToRGB(QImage& image)
{
    const auto times = [](uint a, uint b) { return (a * b + 127) / 255; };
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        const uchar* p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            const uint k = p[3];
            row[x] = 0xFF000000u | times(p[0], k) << 16 | times(p[1], k) << 8 | times(p[2], k);
        }
    }
}

// The TurboJPEG subsampling of a plain YCbCr or greyscale picture whose planes the shrink can run
// on; -1 for anything else. 4:1:1, which cameras hardly send, is left to the RGB path.
int planarSubsampling(const JPEGDecoder::Header& header)
{
    using Colour = JPEGDecoder::Header::Colour;
    if (header.colour == Colour::Grey && header.components == 1)
        return TJSAMP_GRAY;
    if (header.colour != Colour::YCbCr || header.components != 3)
        return -1;
    const int x = header.lumaPerChromaX;
    const int y = header.lumaPerChromaY;
    if (x == 1 && y == 1)
        return TJSAMP_444;
    if (x == 2 && y == 1)
        return TJSAMP_422;
    if (x == 2 && y == 2)
        return TJSAMP_420;
    if (x == 1 && y == 2)
        return TJSAMP_440;
    return -1;
}

// Whether the shrink after a scaled decode can run on the YCbCr planes: a planar subsampling, shrunk
// by less than half on each side (the plane filter is bilinear only; larger steps go through the
// averaging RGB path).
bool planesFit(int subsampling, QSize decoded, QSize target)
{
    return subsampling >= 0 && 2 * target.width() > decoded.width() && 2 * target.height() > decoded.height();
}

// The quarter turn the planes take for a turn: a flip left to right is a half turn followed by a
// flip top to bottom, which the conversion does by itself.
int planeQuarters(PictureTurn turn) { return (turn.quarters() + (turn.mirrored() ? 2 : 0)) % 4; }

// The target size the planes can be turned at exactly. A chroma sample covers two luma samples
// counted from the picture's first; a turn that reads a side from its other end pairs an odd
// count of them the other way, and the chroma would sit half a sample off (a pixel of colour
// fringe along every edge). A side of that kind loses its last pixel instead.
QSize evenForTurn(QSize target, int subsampling, PictureTurn turn)
{
    const int quarters = planeQuarters(turn);
    const bool rows =
        (quarters == 1 || quarters == 2) && (subsampling == TJSAMP_420 || subsampling == TJSAMP_440);
    const bool columns =
        (quarters == 2 || quarters == 3) && (subsampling == TJSAMP_420 || subsampling == TJSAMP_422);
    if (rows && target.height() % 2 == 1 && target.height() > 1)
        target.rheight() -= 1;
    if (columns && target.width() % 2 == 1 && target.width() > 1)
        target.rwidth() -= 1;
    return target;
}

} // namespace

// What a thread's decoder keeps from one picture to the next.
struct Decoder::Context {
    JPEGDecoder jpeg;
    PlaneShrinker shrinker;
    PlaneConverter converter;
    // The planes brought to the target size, then turned, and the picture decoded for a shrink on
    // the RGB path.
    std::vector<uchar> scaled[3];
    std::vector<uchar> turnedPlanes[3];
    QImage scratch;
    // Lends the pictures' memory; it outlives the decoder while its pictures live.
    std::shared_ptr<PictureMemory> pictures;

    QImage decodeJPEG(const uchar* bytes, qsizetype size, std::optional<int> maxPixelSize, PictureTurn turn);
    QImage turned(const QImage& image, PictureTurn turn);
    QImage decodeThroughPlanes(int denominator, bool fastTransform, QSize decoded, QSize target,
                               int subsampling, PictureTurn turn);
    QImage decodePixels(const JPEGDecoder::Header& header, int denominator, bool fastTransform, QSize decoded,
                        std::optional<int> maxPixelSize);
    std::size_t keptBytes() const;
    void releaseLargeScratch();
};

// Decodes to YCbCr planes at the scaled size, brings each plane to the target size (if it differs)
// and only then converts to RGB, so the colour conversion runs on the smaller picture and the bytes
// filtered are fewer. The chroma planes keep the picture's own subsampling: bringing them to full
// resolution cost more than a third of the shrink and conversion. The price is on sharp colour edges,
// which now step by a chroma sample (two pixels) where full-resolution planes blended them: a pixel
// more of colour fringe, hard to see at the sizes shown. The decoded planes come padded to whole
// MCUs, straight from libjpeg; only their nominal sizes are read.
QImage Decoder::Context::decodeThroughPlanes(int denominator, bool fastTransform, QSize decoded, QSize target,
                                             int subsampling, PictureTurn turn)
{
    const int planeCount = subsampling == TJSAMP_GRAY ? 1 : 3;
    if (!jpeg.decode(denominator, fastTransform) || jpeg.planeCount() != planeCount)
        return {};
    const uchar* decodedPlanes[3] = {};
    int decodedStrides[3] = {};
    int decodedWidths[3] = {};
    int decodedHeights[3] = {};
    const uchar* scaledPlanes[3] = {};
    int scaledStrides[3] = {};
    for (int i = 0; i < planeCount; ++i) {
        // The shrink reads only the picture's own luma samples; the chroma planes round up to whole
        // chroma samples (tjPlaneWidth). Converted as they come, every plane is read as TurboJPEG
        // pads it (a 4:2:0 luma plane to an even size), which the planes' whole MCUs cover.
        const JPEGDecoder::Plane plane = jpeg.plane(i);
        decodedWidths[i] = i == 0 ? decoded.width() : tjPlaneWidth(i, decoded.width(), subsampling);
        decodedHeights[i] = i == 0 ? decoded.height() : tjPlaneHeight(i, decoded.height(), subsampling);
        if (decodedWidths[i] < 1 || decodedHeights[i] < 1 ||
            plane.stride < tjPlaneWidth(i, decoded.width(), subsampling) ||
            plane.rows < tjPlaneHeight(i, decoded.height(), subsampling))
            return {};
        decodedPlanes[i] = plane.data;
        decodedStrides[i] = plane.stride;
    }

    // A chroma sample stands for a block of luma samples and sits at the block's centre, on both
    // sizes: (j + 0.5) * block luma samples from the edge. Mapping the centres through the luma
    // ratio gives the chroma planes the same ratio in their own samples, whatever the block size,
    // and keeps them on the luma grid. Sizes that are not whole blocks round up on both sides
    // (tjPlaneWidth), so the last chroma sample also covers the missing luma samples.
    const double scaleX = double(decoded.width()) / target.width();
    const double scaleY = double(decoded.height()) / target.height();
    // At the decoded size the planes convert as they are.
    for (int i = 0; i < planeCount && target == decoded; ++i) {
        scaledPlanes[i] = decodedPlanes[i];
        scaledStrides[i] = decodedStrides[i];
    }
    for (int i = 0; i < planeCount && target != decoded; ++i) {
        scaledStrides[i] = tjPlaneWidth(i, target.width(), subsampling);
        const int rows = tjPlaneHeight(i, target.height(), subsampling);
        if (scaledStrides[i] < 1 || rows < 1)
            return {};
        scaled[i].resize(size_t(scaledStrides[i]) * size_t(rows));
        // The luma plane also rounds up to whole blocks: the conversion reads that padding but
        // shows none of it, so only the picture's own samples are filtered into it.
        const int width = i == 0 ? target.width() : scaledStrides[i];
        const int height = i == 0 ? target.height() : rows;
        uchar* plane = scaled[i].data();
        shrinker.shrink({decodedPlanes[i], decodedStrides[i], decodedWidths[i], decodedHeights[i]},
                        {plane, scaledStrides[i], width, height}, scaleX, scaleY);
        // Repeat the last column and row into the padding, so the conversion sees settled bytes.
        const size_t stride = size_t(scaledStrides[i]);
        for (int y = 0; y < height && width < scaledStrides[i]; ++y)
            plane[size_t(y) * stride + size_t(width)] = plane[size_t(y) * stride + size_t(width - 1)];
        for (int y = height; y < rows; ++y)
            std::memcpy(plane + size_t(y) * stride, plane + size_t(height - 1) * stride, stride);
        scaledPlanes[i] = plane;
    }

    // The turn, on the planes: a flip left to right is a half turn and a flip top to bottom, and
    // the conversion flips top to bottom for free (it writes the rows from the last). A quarter
    // turn moves the planes' bytes, a quarter of what the RGB picture holds, and swaps the
    // chroma's steps across and down.
    const int quarters = planeQuarters(turn);
    QSize shown = target;
    if (quarters != 0) {
        const int turnedSubsampling = quarters % 2 == 0           ? subsampling
                                      : subsampling == TJSAMP_422 ? TJSAMP_440
                                      : subsampling == TJSAMP_440 ? TJSAMP_422
                                                                  : subsampling;
        shown = quarters % 2 == 0 ? target : target.transposed();
        for (int i = 0; i < planeCount; ++i) {
            // The plane's own samples: the luma the picture's, the chroma whole chroma samples.
            const int width = i == 0 ? target.width() : tjPlaneWidth(i, target.width(), subsampling);
            const int height = i == 0 ? target.height() : tjPlaneHeight(i, target.height(), subsampling);
            const int turnedWidth = quarters % 2 == 0 ? width : height;
            const int turnedHeight = quarters % 2 == 0 ? height : width;
            const int stride = tjPlaneWidth(i, shown.width(), turnedSubsampling);
            const int rows = tjPlaneHeight(i, shown.height(), turnedSubsampling);
            if (stride < turnedWidth || rows < turnedHeight)
                return {};
            turnedPlanes[i].resize(size_t(stride) * size_t(rows));
            uchar* plane = turnedPlanes[i].data();
            PlaneTurn::turn(scaledPlanes[i], scaledStrides[i], width, height, quarters, plane, stride);
            // As above: the padding repeats the last column and row.
            for (int y = 0; y < turnedHeight && turnedWidth < stride; ++y)
                plane[size_t(y) * size_t(stride) + size_t(turnedWidth)] =
                    plane[size_t(y) * size_t(stride) + size_t(turnedWidth - 1)];
            for (int y = turnedHeight; y < rows; ++y)
                std::memcpy(plane + size_t(y) * size_t(stride),
                            plane + size_t(turnedHeight - 1) * size_t(stride), size_t(stride));
            scaledPlanes[i] = plane;
            scaledStrides[i] = stride;
        }
        subsampling = turnedSubsampling;
    }

    QImage image = pictures->image(shown);
    if (image.isNull() ||
        !converter.convert(scaledPlanes, scaledStrides, subsampling, image, turn.mirrored()))
        return {};
    return image;
}

// Decodes to pixels at the scaled size, and shrinks the rest (usually less than half of each side)
// on this thread: Qt's smooth scaling would spread over the thread pool and cost five times the
// processor time. A picture that is shrunk afterwards is decoded into a scratch picture this decoder
// keeps: a fresh 2 MB buffer for every frame of a stream costs page faults that show up as a fifth
// of the decode.
QImage Decoder::Context::decodePixels(const JPEGDecoder::Header& header, int denominator, bool fastTransform,
                                      QSize decoded, std::optional<int> maxPixelSize)
{
    const bool shrinkFollows = maxPixelSize && std::max(decoded.width(), decoded.height()) > *maxPixelSize;
    QImage owned;
    if (shrinkFollows) {
        if (scratch.size() != decoded)
            scratch = QImage(decoded, QImage::Format_RGB32);
    } else {
        owned = pictures->image(decoded);
    }
    QImage& image = shrinkFollows ? scratch : owned;
    if (image.isNull())
        return {};
    // CMYK and YCCK pictures decode to CMYK, and convert from there. When the picture is shrunk
    // afterwards, plain chroma upsampling saves about a fifth of a full-size decode and the shrink
    // hides the difference.
    using Colour = JPEGDecoder::Header::Colour;
    JPEGDecoder::PixelOptions options;
    options.cmyk = header.colour == Colour::CMYK || header.colour == Colour::YCCK;
    options.fastTransform = fastTransform;
    options.fastUpsampling = shrinkFollows;
    if (!jpeg.decodePixels(denominator, options, image.bits(), size_t(image.bytesPerLine())))
        return {};
    if (options.cmyk)
        cmykToRGB(image);
    if (!shrinkFollows)
        return image;
    QImage result = downscale(image, fitted(image.size(), *maxPixelSize));
    // The scratch picture never leaves this decoder.
    return result.constBits() == image.constBits() ? result.copy() : result;
}

// The picture turned into memory of the pool: the picture as decoded goes back to it at once, for
// the next one.
QImage Decoder::Context::turned(const QImage& image, PictureTurn turn)
{
    if (turn.isIdentity() || image.isNull())
        return image;
    QImage target = pictures->image(turn.turned(image.size()));
    if (target.isNull() || !turn.apply(image, target))
        return {};
    return target;
}

QImage Decoder::Context::decodeJPEG(const uchar* bytes, qsizetype size, std::optional<int> maxPixelSize,
                                    PictureTurn turn)
{
    // libjpeg reads the header once and decodes on from there, to planes or to pixels. Its warnings
    // (stray bytes before a marker, common in camera streams) leave a usable picture; an error, or
    // data that ends early ("premature end of data segment", which would leave a grey rest), refuses
    // it, and so do more than 500 progressive scans.
    JPEGDecoder::Header header;
    if (!jpeg.readHeader(bytes, size_t(size), header))
        return {};
    const int width = header.width;
    const int height = header.height;
    if (width < 1 || height < 1 || qint64(width) * height > kMaxPixels ||
        header.colour == JPEGDecoder::Header::Colour::Other)
        return {};

    // Scaled IDCT is cheap only at 1/2, 1/4 and 1/8: take the smallest of those that still covers
    // the budget and shrink the small rest afterwards.
    int denominator = 1;
    QSize decoded(width, height);
    if (maxPixelSize) {
        for (int denom : {8, 4, 2}) {
            const QSize scaledSize((width + denom - 1) / denom, (height + denom - 1) / denom);
            if (std::max(scaledSize.width(), scaledSize.height()) >= *maxPixelSize) {
                denominator = denom;
                decoded = scaledSize;
                break;
            }
        }
    }
    const bool shrinkFollows = maxPixelSize && std::max(decoded.width(), decoded.height()) > *maxPixelSize;
    // The fast integer transform saves about a twentieth of a full-size decode; on 720p test streams
    // its samples differ from the accurate transform's by a sixteenth of a level on average and by
    // three at most, which the shrink afterwards hides. Scaled decoding has transforms of its own
    // that the flag leaves alone, and saves nothing with it.
    const bool fastTransform = shrinkFollows && denominator == 1;
    // Within a budget, also a picture that needs no shrink after its scaled decode takes the planes:
    // it is shown no larger than the budget, like the shrunk ones. A full-size decode keeps libjpeg's
    // smooth chroma.
    QImage image;
    const int subsampling = planarSubsampling(header);
    const QSize fittedTarget = shrinkFollows ? fitted(decoded, *maxPixelSize) : decoded;
    // The picture's own orientation first, then the turn asked for: one pass for both.
    const PictureTurn total = PictureTurn::exif(header.orientation).then(turn);
    const QSize target = evenForTurn(fittedTarget, subsampling, total);
    if (maxPixelSize && (shrinkFollows || denominator > 1) && planesFit(subsampling, decoded, target))
        return decodeThroughPlanes(denominator, fastTransform, decoded, target, subsampling, total);
    return turned(decodePixels(header, denominator, fastTransform, decoded, maxPixelSize), total);
}

std::size_t Decoder::Context::keptBytes() const
{
    std::size_t kept = jpeg.keptBytes() + std::size_t(scratch.sizeInBytes());
    for (const std::vector<uchar>& plane : scaled)
        kept += plane.capacity();
    for (const std::vector<uchar>& plane : turnedPlanes)
        kept += plane.capacity();
    return kept;
}

// The decoded and the shrunk planes and the scratch picture of the last picture stay for the next as
// long as together they hold no more than kMaxKeptBytes (a 12-megapixel picture at half size, or 4K
// at a budget of 1600, takes less than half of it). Larger ones go with their picture, so the memory
// a thread keeps does not follow the largest picture it ever decoded.
void Decoder::Context::releaseLargeScratch()
{
    if (keptBytes() <= kMaxKeptBytes)
        return;
    jpeg.release();
    for (std::vector<uchar>& plane : scaled)
        std::vector<uchar>().swap(plane);
    for (std::vector<uchar>& plane : turnedPlanes)
        std::vector<uchar>().swap(plane);
    scratch = QImage();
}

Decoder::Decoder()
    : Decoder(std::make_shared<PictureMemory>())
{
}

Decoder::Decoder(std::shared_ptr<PictureMemory> pictures)
    : m_context(std::make_unique<Context>())
{
    m_context->pictures = std::move(pictures);
}

Decoder::~Decoder() = default;

QImage Decoder::decode(const QByteArray& data, std::optional<int> maxPixelSize, PictureTurn turn)
{
    if (maxPixelSize && *maxPixelSize < 1)
        return {};
    if (data.size() < 4 || data.size() > std::numeric_limits<int>::max())
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return isPNG(data) ? decodePNG(data, maxPixelSize, turn) : QImage();
    QImage image = m_context->decodeJPEG(bytes, data.size(), maxPixelSize, turn);
    // The decoder is left idle, and what it keeps within bounds, however the picture went.
    m_context->jpeg.abort();
    m_context->releaseLargeScratch();
    return image;
}

std::size_t Decoder::keptBytes() const { return m_context->keptBytes(); }

std::size_t Decoder::idlePictureBuffers() const { return m_context->pictures->idleBuffers(); }
