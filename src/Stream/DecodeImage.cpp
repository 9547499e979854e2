#include "Stream/DecodeImage.h"

#include "Stream/Downscale.h"
#include "Stream/JpegPlanes.h"
#include "Stream/PictureMemory.h"
#include "Stream/YuvShrink.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Larger pictures are refused: a few header bytes must not make us allocate gigabytes.
constexpr qint64 kMaxPixels = 50'000'000;

// A TurboJPEG handle, made when first asked for. After a fatal error TurboJPEG 2.1 leaves a handle
// unusable (every later call fails with the old error), so a failed handle is replaced.
class TurboHandle {
public:
    TurboHandle() = default;
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;
    ~TurboHandle() { reset(); }
    tjhandle get()
    {
        if (!m_handle)
            m_handle = tjInitDecompress();
        return m_handle;
    }
    void reset()
    {
        if (m_handle)
            tjDestroy(m_handle);
        m_handle = nullptr;
    }

private:
    tjhandle m_handle = nullptr;
};

// Converts planes to RGB, one per thread; it never decompresses a picture (libjpeg does, through
// JpegPlanes, with a fresh decompressor for each). A handle that did would keep that picture's
// Huffman tables, and the conversion sets up a decoder that builds the tables it finds: a table a
// picture defined without using it (harmless there) would fail the conversion of the next one.
thread_local TurboHandle t_converter;

// The planes brought to the target size, and the picture decoded for a shrink on the RGB path.
thread_local std::vector<uchar> t_scaled[3];
thread_local QImage t_scratch;

// What a thread keeps between pictures besides its picture pool: the decoded and the shrunk planes
// and the scratch picture of the last picture, as long as together they hold no more than this (a
// 12-megapixel picture at half size, or 4K at a budget of 1600, takes less than half of it). Larger
// ones go with their picture, so the memory a thread keeps does not follow the largest picture it
// ever decoded.
constexpr std::size_t kKeptScratchBytes = 16 * 1024 * 1024;

std::size_t keptScratch(const JpegPlanes& planes)
{
    std::size_t kept = planes.keptBytes() + std::size_t(t_scratch.sizeInBytes());
    for (const std::vector<uchar>& plane : t_scaled)
        kept += plane.capacity();
    return kept;
}

void releaseLargeScratch(JpegPlanes& planes)
{
    if (keptScratch(planes) <= kKeptScratchBytes)
        return;
    planes.release();
    for (std::vector<uchar>& plane : t_scaled)
        std::vector<uchar>().swap(plane);
    t_scratch = QImage();
}

quint16 read16(const uchar* p, bool bigEndian)
{
    return bigEndian ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
}

quint32 read32(const uchar* p, bool bigEndian)
{
    return bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                     : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

// The Orientation tag (0x0112) of IFD0 in an Exif TIFF block; 1 when absent or unusable.
int tiffOrientation(const uchar* tiff, qsizetype size)
{
    if (size < 8)
        return 1;
    bool bigEndian;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        bigEndian = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        bigEndian = false;
    else
        return 1;
    if (read16(tiff + 2, bigEndian) != 42)
        return 1;
    const quint32 ifd = read32(tiff + 4, bigEndian);
    if (ifd > quint64(size) - 2)
        return 1;
    const quint32 entries = read16(tiff + ifd, bigEndian);
    for (quint32 i = 0; i < entries; ++i) {
        const quint64 entry = quint64(ifd) + 2 + quint64(i) * 12;
        if (entry + 12 > quint64(size))
            break;
        const uchar* p = tiff + entry;
        if (read16(p, bigEndian) != 0x0112)
            continue;
        if (read16(p + 2, bigEndian) != 3 || read32(p + 4, bigEndian) < 1) // one SHORT
            return 1;
        const int value = read16(p + 8, bigEndian);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// Walks the marker segments before the first scan looking for an Exif APP1 segment.
int exifOrientation(const uchar* data, qsizetype size)
{
    qsizetype i = 2; // past SOI
    while (i + 4 <= size) {
        if (data[i] != 0xFF)
            return 1;
        const uchar marker = data[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        const qsizetype length = (qsizetype(data[i + 2]) << 8) | data[i + 3];
        if (length < 2 || i + 2 + length > size)
            return 1;
        static constexpr char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && length >= 2 + 6 && std::memcmp(data + i + 4, kExif, sizeof kExif) == 0)
            return tiffOrientation(data + i + 4 + 6, length - 2 - 6);
        i += 2 + length;
    }
    return 1;
}

QImage oriented(const QImage& image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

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
QImage decodePNG(const QByteArray& data, std::optional<int> maxPixelSize)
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
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// CMYK as libjpeg gives it, Adobe's way (each ink stored inverted, as Photoshop writes it and Qt
// reads it): a colour channel is its value times K. Converted in place to RGB32.
void cmykToRgb(QImage& image)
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
int planarSubsampling(const JpegHeader& header)
{
    if (header.colour == JpegHeader::Colour::Grey && header.components == 1)
        return TJSAMP_GRAY;
    if (header.colour != JpegHeader::Colour::YCbCr || header.components != 3)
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

// Decodes to YCbCr planes at the scaled size, brings each plane to the target size (if it differs)
// and only then converts to RGB, so the colour conversion runs on the smaller picture and the bytes filtered are
// fewer. The chroma planes keep the picture's own subsampling: bringing them to full resolution
// cost more than a third of the shrink and conversion. The price is on sharp colour edges, which
// now step by a chroma sample (two pixels) where full-resolution planes blended them: a pixel more
// of colour fringe, hard to see at the sizes shown. The decoded planes come padded to whole blocks,
// straight from libjpeg; only their nominal sizes are read. The planes stay with this thread; the
// picture's memory comes from the thread's pool.
QImage decodeThroughPlanes(JpegPlanes& planes, int denominator, bool fastTransform, QSize decoded,
                           QSize target, int subsampling, int pixelFormat)
{
    const int planeCount = subsampling == TJSAMP_GRAY ? 1 : 3;
    if (!planes.decode(denominator, fastTransform) || planes.planeCount() != planeCount)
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
        const JpegPlane plane = planes.plane(i);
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
        t_scaled[i].resize(size_t(scaledStrides[i]) * size_t(rows));
        // The luma plane also rounds up to whole blocks: the conversion reads that padding but
        // shows none of it, so only the picture's own samples are filtered into it.
        const int width = i == 0 ? target.width() : scaledStrides[i];
        const int height = i == 0 ? target.height() : rows;
        uchar* plane = t_scaled[i].data();
        shrinkPlane({decodedPlanes[i], decodedStrides[i], decodedWidths[i], decodedHeights[i]},
                    {plane, scaledStrides[i], width, height}, scaleX, scaleY);
        // Repeat the last column and row into the padding, so the conversion sees settled bytes.
        const size_t stride = size_t(scaledStrides[i]);
        for (int y = 0; y < height && width < scaledStrides[i]; ++y)
            plane[size_t(y) * stride + size_t(width)] = plane[size_t(y) * stride + size_t(width - 1)];
        for (int y = height; y < rows; ++y)
            std::memcpy(plane + size_t(y) * stride, plane + size_t(height - 1) * stride, stride);
        scaledPlanes[i] = plane;
    }

    tjhandle converter = t_converter.get();
    if (!converter)
        return {};
    QImage image = PictureMemory::forThisThread().image(target);
    if (image.isNull())
        return {};
    if (tjDecodeYUVPlanes(converter, scaledPlanes, scaledStrides, subsampling, image.bits(), target.width(),
                          int(image.bytesPerLine()), target.height(), pixelFormat, 0) != 0) {
        t_converter.reset();
        return {};
    }
    return image;
}

// Leaves this thread's plane decoder idle, and its scratch memory within bounds, however decodeImage
// returns.
struct HeaderScope {
    JpegPlanes& planes;
    ~HeaderScope()
    {
        planes.abort();
        releaseLargeScratch(planes);
    }
};

} // namespace

QImage decodeImage(const QByteArray& data, std::optional<int> maxPixelSize)
{
    if (maxPixelSize && *maxPixelSize < 1)
        return {};
    if (data.size() < 4 || data.size() > std::numeric_limits<int>::max())
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const bool isJPEG = bytes[0] == 0xFF && bytes[1] == 0xD8;
    if (!isJPEG)
        return isPNG(data) ? decodePNG(data, maxPixelSize) : QImage();

    // libjpeg reads the header once and decodes on from there, to planes or to pixels. Its warnings
    // (stray bytes before a marker, common in camera streams) leave a usable picture; an error, or
    // data that ends early ("premature end of data segment", which would leave a grey rest), refuses
    // it, and so do more than 500 progressive scans.
    JpegPlanes& planes = JpegPlanes::forThisThread();
    const HeaderScope scope{planes};
    JpegHeader header;
    if (!planes.readHeader(bytes, size_t(data.size()), header))
        return {};
    const int width = header.width;
    const int height = header.height;
    if (width < 1 || height < 1 || qint64(width) * height > kMaxPixels)
        return {};
    if (header.colour == JpegHeader::Colour::Other)
        return {};
    // CMYK and YCCK pictures decode to CMYK on the RGB path, and convert from there.
    const bool cmyk = header.colour == JpegHeader::Colour::CMYK || header.colour == JpegHeader::Colour::YCCK;
    // Scaled IDCT is cheap only at 1/2, 1/4 and 1/8: take the smallest of those that still covers
    // the budget and shrink the small rest afterwards.
    int denominator = 1;
    int scaledWidth = width;
    int scaledHeight = height;
    if (maxPixelSize) {
        for (int denom : {8, 4, 2}) {
            const int w = (width + denom - 1) / denom;
            const int h = (height + denom - 1) / denom;
            if (std::max(w, h) >= *maxPixelSize) {
                denominator = denom;
                scaledWidth = w;
                scaledHeight = h;
                break;
            }
        }
    }

    // A picture that is shrunk afterwards is decoded into a buffer this thread keeps: a fresh 2 MB
    // buffer for every frame of a stream costs page faults that show up as a fifth of the decode.
    const bool shrinkFollows = maxPixelSize && std::max(scaledWidth, scaledHeight) > *maxPixelSize;
    // For the plane conversion: BGRX in memory is 0xffRRGGBB on little-endian machines, Qt's RGB32;
    // TurboJPEG fills X with 0xFF.
    const int pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    // The fast integer transform saves about a twentieth of a full-size decode; on 720p test streams
    // its samples differ from the accurate transform's by a sixteenth of a level on average and by
    // three at most, which the shrink afterwards hides. Scaled decoding has transforms of its own
    // that the flag leaves alone, and saves nothing with it.
    const bool fastTransform = shrinkFollows && denominator == 1;
    // Within a budget, also a picture that needs no shrink after its scaled decode takes the planes:
    // it is shown no larger than the budget, like the shrunk ones. A full-size decode keeps libjpeg's
    // smooth chroma.
    if (maxPixelSize && (shrinkFollows || denominator > 1)) {
        const QSize decoded(scaledWidth, scaledHeight);
        const QSize target = shrinkFollows ? fitted(decoded, *maxPixelSize) : decoded;
        const int subsampling = planarSubsampling(header);
        if (planesFit(subsampling, decoded, target)) {
            const QImage image = decodeThroughPlanes(planes, denominator, fastTransform, decoded, target,
                                                     subsampling, pixelFormat);
            return image.isNull() ? QImage() : oriented(image, exifOrientation(bytes, data.size()));
        }
    }
    QImage owned;
    if (shrinkFollows) {
        if (t_scratch.size() != QSize(scaledWidth, scaledHeight))
            t_scratch = QImage(scaledWidth, scaledHeight, QImage::Format_RGB32);
    } else {
        owned = PictureMemory::forThisThread().image(QSize(scaledWidth, scaledHeight));
    }
    QImage& image = shrinkFollows ? t_scratch : owned;
    if (image.isNull())
        return {};
    // When the picture is shrunk afterwards, plain chroma upsampling saves about a fifth of a full-size
    // decode and the shrink hides the difference.
    JpegPlanes::PixelOptions options;
    options.cmyk = cmyk;
    options.fastTransform = fastTransform;
    options.fastUpsampling = shrinkFollows;
    if (!planes.decodePixels(denominator, options, image.bits(), size_t(image.bytesPerLine())))
        return {};
    if (cmyk)
        cmykToRgb(image);

    QImage result = image;
    if (shrinkFollows) {
        // The rest, usually less than half of each side, shrinks on this thread: Qt's smooth scaling would
        // spread over the thread pool and cost five times the processor time.
        result = downscale(image, fitted(image.size(), *maxPixelSize));
        // The scratch buffer never leaves this thread.
        if (result.constBits() == image.constBits())
            result = result.copy();
    }
    return oriented(result, exifOrientation(bytes, data.size()));
}

std::size_t decoderKeptBytes() { return keptScratch(JpegPlanes::forThisThread()); }
