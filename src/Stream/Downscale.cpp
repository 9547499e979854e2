/*
 * Shrinks an RGB32 picture in two stages: halve() averages pairs until each side is less than
 * twice its target, then bilinear blending covers the rest. For the second stage taps() works out,
 * once per axis, which two samples each target position mixes. Each output row is blended from two
 * source rows by blendRows(), then across by blendColumns(). The weights of a pair sum to 256, and
 * the SSE2 and scalar loops round alike. Other formats, enlargements and sides of one pixel go to
 * Qt's scaler.
 */
#include "Stream/Downscale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Averages pairs of columns, of rows or both (2×2 blocks); an odd last row or column is left out.
QImage halve(const QImage& source, bool columns, bool rows)
{
    const int w = columns ? source.width() / 2 : source.width();
    const int h = rows ? source.height() / 2 : source.height();
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    // An axis that is not halved reads the same sample twice, so the sum always has four terms: 10
    // and 13 in one row give (10 + 13 + 10 + 13 + 2) >> 2 = 12.
    const int dx = columns ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const auto* r0 = reinterpret_cast<const quint32*>(source.constScanLine(rows ? 2 * y : y));
        const auto* r1 = reinterpret_cast<const quint32*>(source.constScanLine(rows ? 2 * y + 1 : y));
        auto* o = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int sx = columns ? 2 * x : x;
            const quint32 a = r0[sx], b = r0[sx + dx], c = r1[sx], d = r1[sx + dx];
            // Two channels per word, each with room for the sum of four bytes.
            const quint32 rb = ((a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + 0x20002) >> 2;
            const quint32 ag = (((a >> 8) & 0xFF00FF) + ((b >> 8) & 0xFF00FF) + ((c >> 8) & 0xFF00FF) +
                                ((d >> 8) & 0xFF00FF) + 0x20002) >> 2;
            // The masks drop the fraction bits that the upper channel of each word shifted down
            // towards the lower one.
            o[x] = (rb & 0xFF00FF) | ((ag & 0xFF00FF) << 8);
        }
    }
    return out;
}

// For each target index: the first of the two source samples and the weight (0-256) of the second.
struct Tap {
    int index;
    int weight;
};

// Maps the centre of each target sample onto the source line, which needs at least two samples.
// From 6 to 4 the scale is 1.5: target 0 lies at 0.25, giving index 0 and weight 64; target 1 lies
// at 1.75, giving index 1 and weight 192.
std::vector<Tap> taps(int sourceLength, int targetLength)
{
    std::vector<Tap> out(static_cast<size_t>(targetLength));
    const double scale = double(sourceLength) / targetLength;
    for (int i = 0; i < targetLength; ++i) {
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(sourceLength - 1));
        int index = int(at);
        int weight = int((at - index) * 256 + 0.5);
        // On an unscaled axis of 6, target 5 lies at 5.0 and becomes index 4 with weight 256,
        // which is sample 5 alone.
        if (index >= sourceLength - 1) { // both samples stay inside the line
            index = sourceLength - 2;
            weight = 256;
        }
        out[size_t(i)] = {index, weight};
    }
    return out;
}

// Mixes two rows byte by byte, as all channels share the weight of b: 100 and 200 at weight 64
// give (100 * 192 + 200 * 64 + 128) >> 8 = 125.
void blendRows(const uchar* a, const uchar* b, uchar* out, int bytes, int weight)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(short(256 - weight));
    const __m128i wb = _mm_set1_epi16(short(weight));
    const __m128i half = _mm_set1_epi16(128);
    for (; i + 16 <= bytes; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Unsigned 16-bit lanes suffice: with weights that sum to 256, the largest value is 255 *
        // 256 + 128 = 65408.
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Finishes the last bytes that do not fill a vector, or the whole row without SSE2.
    for (; i < bytes; ++i)
        out[i] = uchar((a[i] * (256 - weight) + b[i] * weight + 128) >> 8);
}

// The column taps, with their weights laid out for the vector loop: four lanes for the first
// sample's channels, four for the second's.
struct Columns {
    std::vector<Tap> taps;
    // Aligned because blendColumns() reads these entries directly as __m128i.
    struct alignas(16) Weights {
        short lanes[8];
    };
    std::vector<Weights> weights;
    explicit Columns(std::vector<Tap> list)
        : taps(std::move(list))
    {
        weights.reserve(taps.size());
        for (const Tap& tap : taps) {
            const short b = short(tap.weight);
            const short a = short(256 - tap.weight);
            weights.push_back({{a, a, a, a, b, b, b, b}});
        }
    }
};

void blendColumns(const quint32* line, quint32* out, const Columns& columns)
{
    const int width = int(columns.taps.size());
    const Tap* taps = columns.taps.data();
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const auto* weights = reinterpret_cast<const __m128i*>(columns.weights.data());
    for (; x + 2 <= width; x += 2) {
        // Loads the pixel at the index and its right neighbour together; taps() keeps both inside
        // the line.
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + taps[x].index));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + taps[x + 1].index));
        const __m128i m0 = _mm_mullo_epi16(_mm_unpacklo_epi8(p0, zero), weights[x]);
        const __m128i m1 = _mm_mullo_epi16(_mm_unpacklo_epi8(p1, zero), weights[x + 1]);
        // Folds the upper half, the weighted second pixel, onto the lower half, the weighted
        // first, leaving the four channel sums.
        const __m128i s0 = _mm_add_epi16(m0, _mm_srli_si128(m0, 8));
        const __m128i s1 = _mm_add_epi16(m1, _mm_srli_si128(m1, 8));
        const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), half), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, zero));
    }
#endif
    for (; x < width; ++x) {
        const Tap& t = taps[x];
        const quint32 p = line[t.index];
        const quint32 q = line[t.index + 1];
        const quint32 wa = quint32(256 - t.weight);
        const quint32 wb = quint32(t.weight);
        const quint32 rb = (((p & 0xFF00FF) * wa + (q & 0xFF00FF) * wb + 0x800080) >> 8) & 0xFF00FF;
        // These channels were moved down by 8 bits before the multiplication, so the weighted sum
        // already has its result in the upper bytes and needs a mask but no shift.
        const quint32 ag = (((p >> 8) & 0xFF00FF) * wa + ((q >> 8) & 0xFF00FF) * wb + 0x800080) & 0xFF00FF00;
        out[x] = rb | ag;
    }
}

} // namespace

QImage downscale(const QImage& source, QSize target)
{
    if (target.isEmpty() || source.isNull())
        return {};
    // QImage shares its pixels implicitly, so this result points at the caller's buffer;
    // decodeImage() compares the pointers for that reason.
    if (source.size() == target)
        return source;
    if (source.format() != QImage::Format_RGB32 || target.width() > source.width() ||
        target.height() > source.height() || source.width() < 2 || source.height() < 2)
        return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage image = source;
    for (;;) {
        // Each axis is judged by itself and never falls below its target: 1920x1080 for 400x300
        // becomes 960x540, then 480x540, and the blend does the rest.
        const bool columns = image.width() >= 2 * target.width();
        const bool rows = image.height() >= 2 * target.height();
        if (!columns && !rows)
            break;
        image = halve(image, columns, rows);
    }
    if (image.size() == target)
        return image;
    // Halving can leave a single row or column, too short for a pair of taps: 100x3 for 60x1
    // arrives here as 100x1.
    if (image.width() < 2 || image.height() < 2)
        return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage out(target, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const Columns columns(taps(image.width(), target.width()));
    const std::vector<Tap> rows = taps(image.height(), target.height());
    std::vector<quint32> line(static_cast<size_t>(image.width()));
    const int bytes = image.width() * 4;
    for (int y = 0; y < target.height(); ++y) {
        const Tap& row = rows[size_t(y)];
        const uchar* a = image.constScanLine(row.index);
        const uchar* b = image.constScanLine(row.index + 1);
        const quint32* blended = reinterpret_cast<const quint32*>(a);
        // At weights 256 and 0 one source row counts alone and is read in place, without filling
        // the line buffer.
        if (row.weight == 256) {
            blended = reinterpret_cast<const quint32*>(b);
        } else if (row.weight != 0) {
            blendRows(a, b, reinterpret_cast<uchar*>(line.data()), bytes, row.weight);
            blended = line.data();
        }
        blendColumns(blended, reinterpret_cast<quint32*>(out.scanLine(y)), columns);
    }
    return out;
}
