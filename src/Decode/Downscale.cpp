/*
 * Shrinks in two stages with integer arithmetic on whole 32-bit pixels. Halving repeats until each
 * axis is below twice its target, then one bilinear pass covers the rest. That pass takes its
 * sample positions and weights from taps(), worked out once for each axis, and blendRow() applies
 * them line by line. Its SSE2 loop and lerp() round alike, so a pixel comes out the same from
 * either.
 */
#include "Decode/Downscale.h"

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
    // With a step of 0 a sample stands in for its missing neighbour, as the same line does for r1,
    // so the sum always has four terms. Rows only, samples 10 and 13: (10 + 10 + 13 + 13 + 2) >> 2
    // = 12.
    const int dx = columns ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const auto* r0 = reinterpret_cast<const quint32*>(source.constScanLine(rows ? 2 * y : y));
        const auto* r1 = reinterpret_cast<const quint32*>(source.constScanLine(rows ? 2 * y + 1 : y));
        auto* o = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int sx = columns ? 2 * x : x;
            const quint32 a = r0[sx], b = r0[sx + dx], c = r1[sx], d = r1[sx + dx];
            // Two channels per word, each with room for the sum of four bytes.
            const quint32 rb =
                ((a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + 0x20002) >> 2;
            const quint32 ag = (((a >> 8) & 0xFF00FF) + ((b >> 8) & 0xFF00FF) + ((c >> 8) & 0xFF00FF) +
                                ((d >> 8) & 0xFF00FF) + 0x20002) >>
                               2;
            // The shift leaves the upper channel's two fraction bits in bits 14 and 15; the masks
            // clear them.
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

std::vector<Tap> taps(int sourceLength, int targetLength)
{
    std::vector<Tap> out(static_cast<size_t>(targetLength));
    const double scale = double(sourceLength) / targetLength;
    for (int i = 0; i < targetLength; ++i) {
        // Maps pixel centres to pixel centres. From 6 samples to 4 the scale is 1.5: target 0
        // falls at 0.25 (index 0, weight 64) and target 1 at 1.75 (index 1, weight 192).
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(sourceLength - 1));
        int index = int(at);
        int weight = int((at - index) * 256 + 0.5);
        // From 4 samples to 4, the last target falls at 3 and becomes index 2 with weight 256,
        // which is sample 3 alone. This needs a source length of at least 2, which downscale()
        // checks first.
        if (index >= sourceLength - 1) { // both samples stay inside the line
            index = sourceLength - 2;
            weight = 256;
        }
        out[size_t(i)] = {index, weight};
    }
    return out;
}

// The column taps, with their weights laid out for the vector loop: four lanes for the first
// sample's channels, four for the second's.
struct Columns {
    std::vector<Tap> taps;
    // Aligned because blendRow() reads these through an __m128i pointer, which requires 16-byte
    // alignment.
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

quint32 lerp(quint32 p, quint32 q, quint32 weight)
{
    // The two weights add up to 256, so a channel reaches at most 255 * 256 + 128 = 65408 and does
    // not carry into the next.
    const quint32 rb =
        (((p & 0xFF00FF) * (256 - weight) + (q & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
    // Shifted down by 8 beforehand, these channels are put back in place by the weights' factor of
    // 256, so a mask is enough.
    const quint32 ag =
        (((p >> 8) & 0xFF00FF) * (256 - weight) + ((q >> 8) & 0xFF00FF) * weight + 0x800080) & 0xFF00FF00;
    return rb | ag;
}

// One target line from two source lines: each pair of neighbouring samples is blended between the
// lines, then between the columns, without a line buffer in between.
void blendRow(const quint32* a, const quint32* b, int rowWeight, quint32* out, const Columns& columns)
{
    const int width = int(columns.taps.size());
    const Tap* taps = columns.taps.data();
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i wa = _mm_set1_epi16(short(256 - rowWeight));
    const __m128i wb = _mm_set1_epi16(short(rowWeight));
    const auto* weights = reinterpret_cast<const __m128i*>(columns.weights.data());
    const auto vertical = [&](int index) {
        const __m128i pa =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + index)), zero);
        const __m128i pb =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + index)), zero);
        // Sums up to 65408 overflow a signed short but fit 16 unsigned bits, so the shift has to
        // be the logical one.
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(pa, wa), _mm_mullo_epi16(pb, wb)), half), 8);
    };
    for (; x + 2 <= width; x += 2) {
        const __m128i m0 = _mm_mullo_epi16(vertical(taps[x].index), weights[x]);
        const __m128i m1 = _mm_mullo_epi16(vertical(taps[x + 1].index), weights[x + 1]);
        // Adds the second sample's four weighted channels, in the upper half, to the first's.
        const __m128i s0 = _mm_add_epi16(m0, _mm_srli_si128(m0, 8));
        const __m128i s1 = _mm_add_epi16(m1, _mm_srli_si128(m1, 8));
        const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), half), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, zero));
    }
#endif
    for (; x < width; ++x) {
        const Tap& t = taps[x];
        const quint32 p = lerp(a[t.index], b[t.index], quint32(rowWeight));
        const quint32 q = lerp(a[t.index + 1], b[t.index + 1], quint32(rowWeight));
        out[x] = lerp(p, q, quint32(t.weight));
    }
}

} // namespace

QImage downscale(const QImage& source, QSize target)
{
    if (target.isEmpty() || source.isNull())
        return {};
    // Tested before the format, so a picture already of the target size comes back in whatever
    // format it has.
    if (source.size() == target)
        return source;
    if (source.format() != QImage::Format_RGB32 || target.width() > source.width() ||
        target.height() > source.height() || source.width() < 2 || source.height() < 2)
        return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage image = source;
    // Each axis stops by itself and never drops below its target: 1920x1080 to 400x300 goes
    // through 960x540 to 480x540, and the bilinear pass does the rest.
    for (;;) {
        const bool columns = image.width() >= 2 * target.width();
        const bool rows = image.height() >= 2 * target.height();
        if (!columns && !rows)
            break;
        image = halve(image, columns, rows);
    }
    if (image.size() == target)
        return image;
    // Halving can leave a single column or row (2x5 to 1x3 gives 1x5), where taps() would produce
    // index -1. A null image from a failed allocation in halve() also ends up here, as its size is
    // 0x0.
    if (image.width() < 2 || image.height() < 2)
        return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage out(target, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const Columns columns(taps(image.width(), target.width()));
    const std::vector<Tap> rows = taps(image.height(), target.height());
    for (int y = 0; y < target.height(); ++y) {
        const Tap& row = rows[size_t(y)];
        const auto* a = reinterpret_cast<const quint32*>(image.constScanLine(row.index));
        const auto* b = reinterpret_cast<const quint32*>(image.constScanLine(row.index + 1));
        blendRow(a, b, row.weight, reinterpret_cast<quint32*>(out.scanLine(y)), columns);
    }
    return out;
}
