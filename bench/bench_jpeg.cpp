// Parser throughput, decode cost per picture and the assembler end to end, on MJPEG made by ffmpeg.
#include "Decode/Decoder.h"
#include "Decode/DecoderPool.h"
#include "Stream/FrameAssembler.h"
#include "Stream/JPEGStreamParser.h"
// The decoder's parts, measured on their own here.
#include "Decode/Downscale.h"
#include "Decode/JPEGDecoder.h"
#include "Decode/PlaneShrinker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace {

QString g_dataDir;

// `count` test-pattern pictures of the given height as one bare MJPEG stream, made once and kept.
QByteArray mjpeg(int height, int count)
{
    const int width = height * 16 / 9;
    const QString path =
        QDir(g_dataDir).filePath(QStringLiteral("testsrc2-%1p-%2.mjpeg").arg(height).arg(count));
    QFile file(path);
    if (!file.exists()) {
        QDir().mkpath(g_dataDir);
        // About 80 KB a picture at 1080p, 4:2:0 like most cameras.
        const QStringList args{QStringLiteral("-loglevel"),
                               QStringLiteral("error"),
                               QStringLiteral("-y"),
                               QStringLiteral("-f"),
                               QStringLiteral("lavfi"),
                               QStringLiteral("-i"),
                               QStringLiteral("testsrc2=s=%1x%2:r=30").arg(width).arg(height),
                               QStringLiteral("-frames:v"),
                               QString::number(count),
                               QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuvj420p"),
                               QStringLiteral("-q:v"),
                               QStringLiteral("5"),
                               QStringLiteral("-f"),
                               QStringLiteral("mjpeg"),
                               path};
        if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the test stream\n");
            std::exit(1);
        }
    }
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const QList<QByteArray>& frames(int height)
{
    static std::map<int, QList<QByteArray>> cache;
    auto& list = cache[height];
    if (list.isEmpty()) {
        JPEGStreamParser parser;
        list = parser.feed(mjpeg(height, 300));
    }
    return list;
}

// The pictures wrapped as a multipart body, as an MJPEG camera sends them.
const QByteArray& multipart(int height)
{
    static std::map<int, QByteArray> cache;
    QByteArray& body = cache[height];
    if (body.isEmpty()) {
        for (const QByteArray& frame : frames(height)) {
            body += "--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    QByteArray::number(frame.size()) + "\r\nX-Timestamp: 1700000000.000000\r\n\r\n";
            body += frame;
            body += "\r\n";
        }
    }
    return body;
}

void parser(benchmark::State& state)
{
    const QByteArray& stream = multipart(1080);
    const qsizetype chunk = state.range(0);
    qsizetype images = 0;
    for (auto _ : state) {
        JPEGStreamParser parser;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            images += parser.feed(stream.constData() + at, std::min(chunk, stream.size() - at)).size();
    }
    if (images != state.iterations() * frames(1080).size())
        state.SkipWithError("the parser lost pictures");
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(parser)->ArgName("chunk")->Arg(4096)->Arg(65536)->MeasureProcessCPUTime()->Unit(
    benchmark::kMillisecond);

// The floor for the parser: visiting every 0xFF of the same bytes in the same chunks.
void memchrFF(benchmark::State& state)
{
    const QByteArray& stream = multipart(1080);
    const qsizetype chunk = state.range(0);
    qsizetype hits = 0;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const char* p = stream.constData() + at;
            const char* end = p + std::min(chunk, stream.size() - at);
            while ((p = static_cast<const char*>(std::memchr(p, 0xFF, size_t(end - p))))) {
                ++hits;
                ++p;
            }
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(memchrFF)->ArgName("chunk")->Arg(4096)->Arg(65536)->MeasureProcessCPUTime()->Unit(
    benchmark::kMillisecond);

// A hostile stream: ten thousand starts nested in each other's first segment share one 15 MB scan
// that a start of image cuts short, so each would walk the whole scan again.
void hostileNestedStarts(benchmark::State& state)
{
    const int count = 10000;
    QByteArray stream;
    for (int k = 0; k < count; ++k) {
        const int length = count * 6 - 6 * k - 4;
        stream += QByteArray::fromHex("FFD8FFE0") + char(length >> 8) + char(length & 0xFF);
    }
    stream += QByteArray::fromHex("FFDA0002") + QByteArray(15 * 1024 * 1024, '\x11') + frames(720).first();
    const qsizetype chunk = 64 * 1024;
    for (auto _ : state) {
        JPEGStreamParser parser;
        qsizetype images = 0;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            images += parser.feed(stream.constData() + at, std::min(chunk, stream.size() - at)).size();
        if (images != 1)
            state.SkipWithError("the picture after the hostile part was lost");
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(hostileNestedStarts)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

std::optional<int> budget(int64_t value) { return value ? std::optional(int(value)) : std::nullopt; }

void decode(benchmark::State& state)
{
    const QList<QByteArray>& list = frames(int(state.range(0)));
    const auto maxPixelSize = budget(state.range(1));
    const DecoderPool::Use decoders(std::make_shared<DecoderPool>()); // as a running stream keeps them
    qsizetype i = 0;
    for (auto _ : state) {
        const QImage image = decoders.decode(list[i++ % 30], maxPixelSize);
        if (image.isNull())
            state.SkipWithError("a picture did not decode");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(decode)
    ->ArgNames({"height", "budget"})
    ->ArgsProduct({{720, 1080}, {0, 800, 960}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The YCbCr planes decoded as the budget of 800 wants them (1080p at half size, 720p at full size
// with the fast transform): TurboJPEG's planar decoding, which reads the header twice and copies
// every row when the planes are not whole blocks (1080p at half size: 270 chroma rows of 272), and
// libjpeg's raw-data interface writing straight into block-padded planes, as the decoder does.
void planeDecode(benchmark::State& state)
{
    const bool turbo = state.range(0) == 0;
    const int height = int(state.range(1));
    const int denominator = height == 1080 ? 2 : 1;
    const QList<QByteArray>& list = frames(height);
    tjhandle handle = tjInitDecompress();
    std::vector<uchar> planes[3];
    JPEGDecoder raw;
    qsizetype i = 0;
    for (auto _ : state) {
        const QByteArray& frame = list[i++ % 30];
        const auto* bytes = reinterpret_cast<const uchar*>(frame.constData());
        bool decoded = false;
        if (turbo) {
            int width = 0, rows = 0, subsampling = 0, colorspace = 0;
            if (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(frame.size()), &width, &rows,
                                    &subsampling, &colorspace) == 0) {
                width = (width + denominator - 1) / denominator;
                rows = (rows + denominator - 1) / denominator;
                uchar* pointers[3];
                int strides[3];
                for (int p = 0; p < 3; ++p) {
                    strides[p] = tjPlaneWidth(p, width, subsampling);
                    planes[p].resize(size_t(strides[p]) * size_t(tjPlaneHeight(p, rows, subsampling)));
                    pointers[p] = planes[p].data();
                }
                const int flags = TJFLAG_LIMITSCANS | (denominator == 1 ? TJFLAG_FASTDCT : 0);
                decoded = tjDecompressToYUVPlanes(handle, bytes, static_cast<unsigned long>(frame.size()),
                                                  pointers, width, strides, rows, flags) == 0;
            }
        } else {
            JPEGDecoder::Header header;
            decoded = raw.readHeader(bytes, size_t(frame.size()), header) &&
                      raw.decode(denominator, denominator == 1);
        }
        if (!decoded)
            state.SkipWithError("a picture did not decode");
    }
    tjDestroy(handle);
}
BENCHMARK(planeDecode)
    ->ArgNames({"turbo_raw", "height"})
    ->ArgsProduct({{0, 1}, {720, 1080}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// The final shrink from TurboJPEG's half size to the budget: Qt's nearest-pixel and smooth
// filters (the smooth one runs on the thread pool: see the process time) against ours.
void shrink(benchmark::State& state)
{
    const QImage half = DecoderPool().decode(frames(1080).first(), 960);
    for (auto _ : state) {
        QImage image;
        switch (state.range(0)) {
        case 0: image = half.scaled(800, 450, Qt::IgnoreAspectRatio, Qt::FastTransformation); break;
        case 1: image = half.scaled(800, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); break;
        default: image = downscale(half, {800, 450});
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(shrink)
    ->ArgName("qtFast_qtSmooth_ours")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// One plane through the bilinear plane filter, as a 1080p picture's luma after the half-size decode
// (960x540) and a 720p picture's (1280x720) on their way to 800x450, with each kernel this
// processor runs.
void planeShrink(benchmark::State& state)
{
    const auto kernel = PlaneShrinker::Kernel(state.range(0));
    const QSize source = state.range(1) == 1080 ? QSize(960, 540) : QSize(1280, 720);
    const QSize target(800, 450);
    if (!PlaneShrinker::supported(kernel)) {
        state.SkipWithError("this processor lacks the kernel's instructions");
        return;
    }
    std::vector<uchar> in(size_t(source.width()) * size_t(source.height()));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uchar((i * 2654435761u) >> 13);
    std::vector<uchar> out(size_t(target.width()) * size_t(target.height()));
    PlaneShrinker shrinker;
    for (auto _ : state) {
        shrinker.shrink({in.data(), source.width(), source.width(), source.height()},
                        {out.data(), target.width(), target.width(), target.height()},
                        double(source.width()) / target.width(), double(source.height()) / target.height(),
                        kernel);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(planeShrink)
    ->ArgNames({"kernel", "height"})
    ->ArgsProduct({{int(PlaneShrinker::Kernel::Plain), int(PlaneShrinker::Kernel::SSSE3),
                    int(PlaneShrinker::Kernel::AVX2)},
                   {720, 1080}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// The assembler end to end: 64 KiB chunks of a multipart body. Chunks that complete two pictures
// decode only the newer one, so fewer pictures come out than go in.
void assembler(benchmark::State& state)
{
    const QByteArray& stream = multipart(int(state.range(0)));
    const auto maxPixelSize = budget(state.range(1));
    int64_t delivered = 0;
    double cpuMs = 0;
    const qsizetype chunk = 64 * 1024;
    for (auto _ : state) {
        FrameAssembler assembler(std::make_shared<DecoderPool>(), maxPixelSize, [&](const Picture& picture) {
            ++delivered;
            benchmark::DoNotOptimize(picture.image.constBits());
        });
        const std::clock_t start = std::clock(); // processor time of the whole process
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            assembler.feed(stream.constData() + at, std::min(chunk, stream.size() - at));
        cpuMs += double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
    }
    state.counters["pictures"] = benchmark::Counter(double(delivered), benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms_per_picture"] = delivered ? cpuMs / double(delivered) : 0.0;
}
BENCHMARK(assembler)
    ->ArgNames({"height", "budget"})
    ->ArgsProduct({{720, 1080}, {800, 960}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("VISTREL_BENCH_DATA");
    g_dataDir = dir ? QString::fromLocal8Bit(dir) : QDir::current().filePath(QStringLiteral("bench-data"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
