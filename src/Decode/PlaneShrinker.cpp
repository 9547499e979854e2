#include "Decode/PlaneShrinker.h"

#include <algorithm>
#include <array>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#define VISTREL_X86_VECTORS 1
#define VISTREL_TARGET(isa) __attribute__((target(isa)))
#endif

// Columns first, rows second: each source line used is filtered across once into 16-bit samples
// (7 bits of fraction) and kept while the next target line still needs it; each target line then
// blends two such lines. The arithmetic is integer and the same in every kernel, so the vector
// forms give the plain one's bytes.

namespace {

constexpr int kOne = 128; // weights are in 1/128

// For each target sample: the two source samples it lies between and their weights (sum kOne).
struct Tap {
    int first;
    int second;
    int weightFirst;
    int weightSecond;
};

void fillTaps(std::vector<Tap>& out, int sourceLength, int targetLength, double scale)
{
    out.resize(size_t(targetLength));
    const int last = sourceLength - 1;
    for (int i = 0; i < targetLength; ++i) {
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(last));
        int index = int(at);
        int weight = int((at - index) * kOne + 0.5);
        if (weight == kOne) { // at is below last here, so index + 1 is a sample
            ++index;
            weight = 0;
        }
        // A target sample on a source sample takes it as two halves of itself: the byte
        // multiply-add of the shuffling kernels holds weights up to 127 only.
        out[size_t(i)] = weight == 0 ? Tap{index, index, kOne / 2, kOne / 2}
                                     : Tap{index, index + 1, kOne - weight, weight};
    }
}

void columnsPlain(const uchar* line, const Tap* taps, int from, int to, qint16* out)
{
    for (int x = from; x < to; ++x) {
        const Tap& t = taps[x];
        out[x] = qint16(line[t.first] * t.weightFirst + line[t.second] * t.weightSecond);
    }
}

// A line sample is at most 255 * 128 = 32640, and b - a times the weight in 1/32768 is smaller in
// size than b - a, so every step stays within 16 bits. The rounding multiply is SSSE3's pmulhrsw.
int blendRows(int a, int b, int weightB)
{
    return (a + (((b - a) * (weightB << 8) + (1 << 14)) >> 15) + 64) >> 7;
}

void rowsPlain(const qint16* a, const qint16* b, int weightB, int from, int to, uchar* out)
{
    for (int x = from; x < to; ++x)
        out[x] = uchar(blendRows(a[x], b[x], weightB));
}

#if defined(VISTREL_X86_VECTORS)

// Runs of eight target samples whose source samples all lie within sixteen bytes (at ratios below
// 2, seven steps move at most 14 samples on, and the last pair ends one later): where each run's
// load starts, which bytes to pair and their weights. Only the leading runs that fit are listed,
// which at ratios below 2 on lines of 16 samples or more is nearly always all of them; the rest
// goes through the plain loop.
struct Runs {
    std::vector<int> offsets;
    std::vector<std::array<uchar, 16>> shuffles;
    std::vector<std::array<qint8, 16>> weights;
    int count = 0;
};

void fillRuns(Runs& runs, const std::vector<Tap>& taps, int sourceWidth)
{
    const int most = int(taps.size()) / 8;
    runs.offsets.resize(size_t(most));
    runs.shuffles.resize(size_t(most));
    runs.weights.resize(size_t(most));
    runs.count = 0;
    for (int r = 0; r < most; ++r) {
        const Tap* t = taps.data() + 8 * r;
        int low = t[0].first;
        int high = t[0].second;
        for (int k = 1; k < 8; ++k) {
            low = std::min(low, t[k].first);
            high = std::max(high, t[k].second);
        }
        // Near the end of the line the load ends with the line instead of running past it.
        low = std::min(low, sourceWidth - 16);
        if (low < 0 || high - low >= 16)
            break;
        runs.offsets[size_t(r)] = low;
        for (int k = 0; k < 8; ++k) {
            runs.shuffles[size_t(r)][size_t(2 * k)] = uchar(t[k].first - low);
            runs.shuffles[size_t(r)][size_t(2 * k + 1)] = uchar(t[k].second - low);
            runs.weights[size_t(r)][size_t(2 * k)] = qint8(t[k].weightFirst);
            runs.weights[size_t(r)][size_t(2 * k + 1)] = qint8(t[k].weightSecond);
        }
        runs.count = r + 1;
    }
}

// The table as plain pointers: stores through vector types may alias anything, and the compiler
// would fetch the vectors' pointers again after each one.
struct RunTable {
    const int* offsets;
    const uchar* shuffles;
    const qint8* weights;
    int count;
};

RunTable table(const Runs& runs)
{
    return {runs.offsets.data(), reinterpret_cast<const uchar*>(runs.shuffles.data()),
            reinterpret_cast<const qint8*>(runs.weights.data()), runs.count};
}

VISTREL_TARGET("ssse3") __m128i run8(const uchar* line, const RunTable& t, int r)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + t.offsets[r]));
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.shuffles + 16 * r));
    const __m128i pairs = _mm_shuffle_epi8(bytes, shuffle);
    // Unsigned samples times signed weights, pairs added: at most 255 * 128, so never saturated.
    return _mm_maddubs_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.weights + 16 * r)));
}

VISTREL_TARGET("ssse3") int columnsSSSE3(const uchar* line, const Runs& runs, qint16* out)
{
    const RunTable t = table(runs);
    for (int r = 0; r < t.count; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), run8(line, t, r));
    return 8 * t.count;
}

VISTREL_TARGET("avx2") int columnsAVX2(const uchar* line, const Runs& runs, qint16* out)
{
    const RunTable t = table(runs);
    int r = 0;
    for (; r + 2 <= t.count; r += 2) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + t.offsets[r]));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + t.offsets[r + 1]));
        const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        // Two runs' tables lie one after the other, one per 128-bit lane.
        const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.shuffles + 16 * r));
        const __m256i pairs = _mm256_shuffle_epi8(bytes, shuffle);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weights + 16 * r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), _mm256_maddubs_epi16(pairs, weights));
    }
    if (r < t.count)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), run8(line, t, r));
    return 8 * t.count;
}

VISTREL_TARGET("ssse3") __m128i rows8(const qint16* a, const qint16* b, __m128i weight)
{
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i blended = _mm_add_epi16(pa, _mm_mulhrs_epi16(_mm_sub_epi16(pb, pa), weight));
    return _mm_srli_epi16(_mm_add_epi16(blended, _mm_set1_epi16(64)), 7);
}

VISTREL_TARGET("ssse3") int rowsSSSE3(const qint16* a, const qint16* b, int weightB, int width, uchar* out)
{
    const __m128i weight = _mm_set1_epi16(short(weightB << 8));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes =
            _mm_packus_epi16(rows8(a + x, b + x, weight), rows8(a + x + 8, b + x + 8, weight));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
    }
    return x;
}

VISTREL_TARGET("avx2") __m256i rows16(const qint16* a, const qint16* b, __m256i weight)
{
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i blended = _mm256_add_epi16(pa, _mm256_mulhrs_epi16(_mm256_sub_epi16(pb, pa), weight));
    return _mm256_srli_epi16(_mm256_add_epi16(blended, _mm256_set1_epi16(64)), 7);
}

VISTREL_TARGET("avx2") int rowsAVX2(const qint16* a, const qint16* b, int weightB, int width, uchar* out)
{
    const __m256i weight = _mm256_set1_epi16(short(weightB << 8));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // Packing works within 128-bit lanes: the quarters come out as samples 0-7, 16-23, 8-15, 24-31.
        const __m256i bytes =
            _mm256_packus_epi16(rows16(a + x, b + x, weight), rows16(a + x + 16, b + x + 16, weight));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    return x + rowsSSSE3(a + x, b + x, weightB, width - x, out + x);
}

PlaneShrinker::Kernel fastest()
{
    if (__builtin_cpu_supports("avx2"))
        return PlaneShrinker::Kernel::AVX2;
    if (__builtin_cpu_supports("ssse3"))
        return PlaneShrinker::Kernel::SSSE3;
    return PlaneShrinker::Kernel::Plain;
}

#else

PlaneShrinker::Kernel fastest() { return PlaneShrinker::Kernel::Plain; }

#endif

} // namespace

// The taps along one side of a plane, and for the shuffling kernels the runs made of them.
struct PlaneShrinker::Layout {
    int sourceLength = -1;
    int targetLength = -1;
    double scale = 0;
    std::vector<Tap> taps;
#if defined(VISTREL_X86_VECTORS)
    bool hasRuns = false;
    Runs runs;
#endif
};

PlaneShrinker::PlaneShrinker()
    : m_layouts(std::make_unique<Layout[]>(kLayouts))
{
}

PlaneShrinker::~PlaneShrinker() = default;

// Slots are replaced in turn, and a look-up of both sides of a plane never replaces the slot it
// found or filled for the other side: a picture whose width changes by a pixel finds its rows kept
// and its columns not, and the columns must not land in the rows' slot.
PlaneShrinker::Layout& PlaneShrinker::layout(int sourceLength, int targetLength, double scale,
                                             const Layout* keep)
{
    for (int i = 0; i < kLayouts; ++i) {
        Layout& l = m_layouts[i];
        if (l.sourceLength == sourceLength && l.targetLength == targetLength && l.scale == scale)
            return l;
    }
    if (&m_layouts[m_next] == keep)
        m_next = (m_next + 1) % kLayouts;
    Layout& l = m_layouts[m_next];
    m_next = (m_next + 1) % kLayouts;
    fillTaps(l.taps, sourceLength, targetLength, scale);
    l.sourceLength = sourceLength;
    l.targetLength = targetLength;
    l.scale = scale;
#if defined(VISTREL_X86_VECTORS)
    l.hasRuns = false;
#endif
    return l;
}

bool PlaneShrinker::supported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Best:
    case Kernel::Plain: return true;
#if defined(VISTREL_X86_VECTORS)
    case Kernel::SSSE3: return __builtin_cpu_supports("ssse3");
    case Kernel::AVX2: return __builtin_cpu_supports("avx2");
#else
    default: return false;
#endif
    }
    return false;
}

void PlaneShrinker::shrink(const Source& source, const Target& target, double scaleX, double scaleY,
                           Kernel kernel)
{
    if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1)
        return;
    static const Kernel best = fastest();
    if (kernel == Kernel::Best)
        kernel = best;
    else if (!supported(kernel))
        kernel = Kernel::Plain;

    const bool shuffles = kernel == Kernel::SSSE3 || kernel == Kernel::AVX2;
    const Layout& down = layout(source.height, target.height, scaleY, nullptr);
    Layout& across = layout(source.width, target.width, scaleX, &down);
#if defined(VISTREL_X86_VECTORS)
    if (shuffles && !across.hasRuns) {
        fillRuns(across.runs, across.taps, source.width);
        across.hasRuns = true;
    }
#else
    Q_UNUSED(shuffles);
#endif
    const std::vector<Tap>& rows = down.taps;
    const std::vector<Tap>& columns = across.taps;
    std::vector<qint16>* const lines = m_lines;
    for (int i = 0; i < 2; ++i)
        lines[i].resize(size_t(target.width));

    const auto filterAcross = [&](int row, qint16* out) {
        const uchar* line = source.data + qsizetype(row) * source.stride;
        int done = 0;
#if defined(VISTREL_X86_VECTORS)
        if (kernel == Kernel::AVX2)
            done = columnsAVX2(line, across.runs, out);
        else if (kernel == Kernel::SSSE3)
            done = columnsSSSE3(line, across.runs, out);
#endif
        columnsPlain(line, columns.data(), done, target.width, out);
    };
    // The two source lines last filtered across; rows only move down, so the older one goes first.
    int held[2] = {-1, -1};
    const auto fetch = [&](int row, int keep) -> const qint16* {
        for (int s = 0; s < 2; ++s)
            if (held[s] == row)
                return lines[s].data();
        const int s = held[0] == keep ? 1 : 0;
        filterAcross(row, lines[s].data());
        held[s] = row;
        return lines[s].data();
    };

    for (int y = 0; y < target.height; ++y) {
        const Tap& row = rows[size_t(y)];
        const qint16* a = fetch(row.first, row.second);
        const qint16* b = fetch(row.second, row.first);
        uchar* out = target.data + qsizetype(y) * target.stride;
        int done = 0;
#if defined(VISTREL_X86_VECTORS)
        if (kernel == Kernel::AVX2)
            done = rowsAVX2(a, b, row.weightSecond, target.width, out);
        else if (kernel == Kernel::SSSE3)
            done = rowsSSSE3(a, b, row.weightSecond, target.width, out);
#endif
        rowsPlain(a, b, row.weightSecond, done, target.width, out);
    }
}
