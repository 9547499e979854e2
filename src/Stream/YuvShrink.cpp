#include "Stream/YuvShrink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// For each target sample: the two source samples it lies between and the weight (0-256) of the second.
struct Tap {
    int first;
    int second;
    int weight;
};

void fillTaps(std::vector<Tap>& out, int sourceLength, int targetLength, double scale)
{
    out.resize(size_t(targetLength));
    const int last = sourceLength - 1;
    // The vector loop reads each pair as one word, so the last sample pairs with its left neighbour.
    for (int i = 0; i < targetLength; ++i) {
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(last));
        int index = int(at);
        int weight = int((at - index) * 256 + 0.5);
        if (index >= last) {
            index = std::max(0, last - 1);
            weight = last > 0 ? 256 : 0;
        }
        out[size_t(i)] = {index, std::min(index + 1, last), weight};
    }
}

// Blends two source lines into 16-bit samples with seven bits of fraction, which keeps the
// precision for the horizontal pass and stays within signed lanes for it.
void blendLines(const uchar* a, const uchar* b, int weight, int width, qint16* out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(short(256 - weight));
    const __m128i wb = _mm_set1_epi16(short(weight));
    for (; x + 16 <= width; x += 16) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        // At most 255 * 256 per lane before the shift: no overflow in unsigned 16-bit arithmetic.
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wb));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_srli_epi16(lo, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), _mm_srli_epi16(hi, 1));
    }
#endif
    for (; x < width; ++x)
        out[x] = qint16((a[x] * (256 - weight) + b[x] * weight) >> 1);
}

// The columns of one line: each target sample from its pair of neighbours, as a multiply-add of
// the pair (read as one 32-bit word) with the pair of weights.
void blendColumns(const qint16* line, const Tap* taps, const qint32* weights, int width, uchar* out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(1 << 14);
    const auto pair = [&](int i) {
        qint32 v;
        std::memcpy(&v, line + taps[i].first, sizeof v);
        return _mm_cvtsi32_si128(v);
    };
    const auto four = [&](int i) {
        const __m128i p01 = _mm_unpacklo_epi32(pair(i), pair(i + 1));
        const __m128i p23 = _mm_unpacklo_epi32(pair(i + 2), pair(i + 3));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi64(p01, p23), w), round), 15);
    };
    for (; x + 8 <= width; x += 8) {
        const __m128i words = _mm_packs_epi32(four(x), four(x + 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
#endif
    for (; x < width; ++x) {
        const Tap& t = taps[x];
        out[x] = uchar((line[t.first] * (256 - t.weight) + line[t.second] * t.weight + (1 << 14)) >> 15);
    }
}

} // namespace

void shrinkPlane(const Plane& source, const MutablePlane& target, double scaleX, double scaleY)
{
    if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1)
        return;
    thread_local std::vector<Tap> columns;
    thread_local std::vector<Tap> rows;
    thread_local std::vector<qint32> weights;
    thread_local std::vector<qint16> line;
    fillTaps(columns, source.width, target.width, scaleX);
    fillTaps(rows, source.height, target.height, scaleY);
    weights.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) // low half: the first sample's weight
        weights[i] = qint32(quint32(256 - columns[i].weight) | quint32(columns[i].weight) << 16);
    // One spare sample: a one-sample line still reads its pair as a whole word.
    line.assign(size_t(source.width) + 1, 0);

    for (int y = 0; y < target.height; ++y) {
        const Tap& row = rows[size_t(y)];
        blendLines(source.data + qsizetype(row.first) * source.stride,
                   source.data + qsizetype(row.second) * source.stride, row.weight, source.width, line.data());
        blendColumns(line.data(), columns.data(), weights.data(), target.width,
                     target.data + qsizetype(y) * target.stride);
    }
}
