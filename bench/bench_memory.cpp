// Resident memory while the picture size keeps changing: every picture has a size of its own (both
// orientations, 0.03 to 4 megapixels), a budget and a subsampling in turn, as pictures come when
// snapshot cameras share the decoding threads or a camera switches resolution. Four "cameras"
// decode at once on a pool of four threads, each holding its newest picture as a view would. The
// pictures are encoded on the spot into buffers kept for the whole run, so the harness's own
// memory stays the same after the first (largest) picture.
//
// Counters (MB): rss_warm at the end of the first quarter of the pictures, rss_peak the most after
// it, rss_end at the end, growth = rss_peak - rss_warm; kept, the most any decoding thread kept for
// its next picture besides its picture pool. The decoder's memory is bounded when growth stays near
// zero however long the run.
#include "Decode/Decoder.h"
#include "Decode/DecoderPool.h"

#include <QImage>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCameras = 4;
constexpr qint64 kMostPixels = 4'000'000;

double residentMB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Encodes pictures into buffers kept for the run: the largest picture's input and output sizes.
class Encoder {
public:
    Encoder()
        : m_handle(tjInitCompress())
        , m_pixels(size_t(kMostPixels) * 4)
        , m_capacity(tjBufSize(2600, 2600, TJSAMP_444))
        , m_out(tjAlloc(int(m_capacity)))
    {
        for (size_t i = 0; i < m_pixels.size(); ++i)
            m_pixels[i] = uchar((i * 2654435761u) >> 13 & 0x7F) + uchar(i % 97);
    }
    ~Encoder()
    {
        tjFree(m_out);
        tjDestroy(m_handle);
    }

    QByteArray encode(QSize size, int subsampling)
    {
        unsigned long length = m_capacity;
        const int format = subsampling == -1 ? TJPF_CMYK : TJPF_RGBX;
        if (tjCompress2(m_handle, m_pixels.data(), size.width(), 0, size.height(), format, &m_out, &length,
                        subsampling == -1 ? TJSAMP_420 : subsampling, 80, TJFLAG_NOREALLOC) != 0)
            return {};
        return QByteArray::fromRawData(reinterpret_cast<const char*>(m_out), qsizetype(length));
    }

private:
    tjhandle m_handle;
    std::vector<uchar> m_pixels;
    unsigned long m_capacity;
    uchar* m_out;
};

void changingSizes(benchmark::State& state)
{
    const int pictures = int(state.range(0));
    QThreadPool pool;
    pool.setMaxThreadCount(kCameras);
    pool.setExpiryTimeout(-1); // the threads, and their caches, stay for the whole run
    Encoder encoder;
    const std::optional<int> budgets[] = {800, 24, 960, std::nullopt, 1600, 320};
    const int subsamplings[] = {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY, TJSAMP_440, TJSAMP_411, -1};
    double warm = 0;
    double peak = 0;
    double end = 0;
    int decoded = 0;
    std::atomic<std::size_t> kept = 0;
    const auto decoderPool = std::make_shared<DecoderPool>();
    const auto decode = [&kept, &decoderPool](const QByteArray& bytes, std::optional<int> budget) {
        QImage image = decoderPool->decode(bytes, budget);
        for (std::size_t now = decoderPool->keptBytes(), most = kept;
             now > most && !kept.compare_exchange_weak(most, now);)
            ;
        return image;
    };
    const DecoderPool::Use decoders(decoderPool); // as running streams keep them
    for (auto _ : state) {
        QRandomGenerator random(7);
        std::array<QImage, kCameras> shown;
        for (int at = 0; at < pictures; at += kCameras) {
            std::array<QByteArray, kCameras> bytes;
            std::array<std::optional<int>, kCameras> budget;
            for (int c = 0; c < kCameras; ++c) {
                const int index = at + c;
                int width = 160 + int(random.bounded(2440));
                int height = 160 + int(random.bounded(2440));
                while (qint64(width) * height > kMostPixels)
                    height = height * 3 / 4;
                const QSize size = index % 2 ? QSize(width, height) : QSize(height, width);
                // A copy: the encoder's buffer is overwritten by the next picture.
                const QByteArray encoded = encoder.encode(size, subsamplings[index % 7]);
                bytes[size_t(c)] = QByteArray(encoded.constData(), encoded.size());
                budget[size_t(c)] = budgets[index % 6];
            }
            std::array<QFuture<QImage>, kCameras> futures;
            for (int c = 0; c < kCameras; ++c)
                futures[size_t(c)] = QtConcurrent::run(&pool, decode, bytes[size_t(c)], budget[size_t(c)]);
            for (int c = 0; c < kCameras; ++c) {
                shown[size_t(c)] = futures[size_t(c)].result();
                decoded += shown[size_t(c)].isNull() ? 0 : 1;
            }
            const double rss = residentMB();
            if (at < pictures / 4)
                warm = rss;
            else
                peak = std::max(peak, rss);
            end = rss;
        }
    }
    state.counters["pictures"] = pictures;
    state.counters["decoded"] = decoded;
    state.counters["rss_warm"] = warm;
    state.counters["rss_peak"] = peak;
    state.counters["rss_end"] = end;
    state.counters["growth"] = peak - warm;
    state.counters["kept"] = double(kept) / (1024.0 * 1024.0);
}
BENCHMARK(changingSizes)->ArgName("pictures")->Arg(1200)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
