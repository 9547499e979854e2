#include "Decode/PlaneTurn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Sixteen rows of sixteen samples (rows[i] the i-th) become sixteen columns: out[j] holds the j-th
// sample of every row, in row order.
void transpose16(__m128i rows[16])
{
    __m128i a[16];
    __m128i b[16];
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            b[4 * i + j] = _mm_unpacklo_epi16(a[4 * i + j], a[4 * i + j + 2]);
            b[4 * i + j + 2] = _mm_unpackhi_epi16(a[4 * i + j], a[4 * i + j + 2]);
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
            a[8 * i + j] = _mm_unpacklo_epi32(b[8 * i + j], b[8 * i + j + 4]);
            a[8 * i + j + 4] = _mm_unpackhi_epi32(b[8 * i + j], b[8 * i + j + 4]);
        }
    // a[k] now holds two output rows; their order follows from the interleaving above.
    for (int j = 0; j < 8; ++j) {
        b[j] = _mm_unpacklo_epi64(a[j], a[j + 8]);
        b[j + 8] = _mm_unpackhi_epi64(a[j], a[j + 8]);
    }
    // Output row r sits in b[order[r]].
    static constexpr int order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    __m128i out[16];
    for (int r = 0; r < 16; ++r)
        out[r] = b[order[r]];
    for (int r = 0; r < 16; ++r)
        rows[r] = out[r];
}
#endif

// One sample: the target's (x, y) is the source's (column, row) below.
inline uchar sampleOf(const uchar* source, int stride, int width, int height, int quarters, int x, int y)
{
    switch (quarters) {
    case 1: return source[qsizetype(height - 1 - x) * stride + y];
    case 2: return source[qsizetype(height - 1 - y) * stride + (width - 1 - x)];
    default: return source[qsizetype(x) * stride + (width - 1 - y)];
    }
}

} // namespace

void PlaneTurn::turn(const uchar* source, int sourceStride, int width, int height, int quarters,
                     uchar* target, int targetStride)
{
    if (quarters == 2) {
        // Rows stay rows, read backwards from the last.
        for (int y = 0; y < height; ++y) {
            const uchar* in = source + qsizetype(height - 1 - y) * sourceStride + (width - 1);
            uchar* out = target + qsizetype(y) * targetStride;
            int x = 0;
#if defined(__SSE2__)
            for (; x + 16 <= width; x += 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in - x - 15));
                // Bytes within each pair, then the pairs within each half, then the halves.
                v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
                v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)),
                                        _MM_SHUFFLE(0, 1, 2, 3));
                v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
            }
#endif
            for (; x < width; ++x)
                out[x] = in[-x];
        }
        return;
    }
    const int targetWidth = height;
    const int targetHeight = width;
    int doneX = 0; // target columns [0, doneX) of rows [0, doneY) are written by whole blocks
    int doneY = 0;
#if defined(__SSE2__)
    doneX = targetWidth - targetWidth % 16;
    doneY = targetHeight - targetHeight % 16;
    for (int y0 = 0; y0 < doneY; y0 += 16) {
        for (int x0 = 0; x0 < doneX; x0 += 16) {
            __m128i rows[16];
            if (quarters == 1) {
                // Target columns x0.. are source rows height-1-x0 downwards; target rows y0.. are
                // source columns y0..
                for (int i = 0; i < 16; ++i)
                    rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                        source + qsizetype(height - 1 - x0 - i) * sourceStride + y0));
                transpose16(rows);
                for (int j = 0; j < 16; ++j)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i*>(target + qsizetype(y0 + j) * targetStride + x0), rows[j]);
            } else {
                // Target columns x0.. are source rows x0..; target rows y0.. are source columns
                // width-1-y0 backwards.
                const int column = width - 16 - y0;
                for (int i = 0; i < 16; ++i)
                    rows[i] = _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(source + qsizetype(x0 + i) * sourceStride + column));
                transpose16(rows);
                for (int j = 0; j < 16; ++j)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i*>(target + qsizetype(y0 + 15 - j) * targetStride + x0),
                        rows[j]);
            }
        }
    }
#endif
    // What the blocks left: the right-hand columns of the block rows, then the rows below them.
    for (int y = 0; y < targetHeight; ++y) {
        uchar* out = target + qsizetype(y) * targetStride;
        for (int x = y < doneY ? doneX : 0; x < targetWidth; ++x)
            out[x] = sampleOf(source, sourceStride, width, height, quarters, x, y);
    }
}
