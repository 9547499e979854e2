// The decode floor of a stream of JPEG pictures: a bare TurboJPEG loop over every picture of a
// bare MJPEG file (what ffmpeg writes with "-f mjpeg"), each decoded to fit the budget as the
// probe would, into one reused buffer. Prints the processor time of one pass over all pictures,
// the median of several passes.
//
// Usage: jpeg_floor FILE [BUDGET] [PASSES] [FPS]
//   BUDGET 0 or absent: full size; PASSES default 3; FPS: decode at that pace, sleeping between
//   pictures as a paced stream does (the sleep is no processor time), instead of back to back.
#include "Stream/JPEGStreamParser.h"

#include <QFile>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double processMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// TurboJPEG's largest scaling factor whose picture fits the budget; the smallest when none does.
tjscalingfactor fitting(int width, int height, int budget)
{
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    if (budget <= 0 || std::max(width, height) <= budget)
        return best;
    double bestScale = 0;
    double smallest = 2;
    tjscalingfactor smallestFactor{1, 1};
    for (int i = 0; i < count; ++i) {
        const double scale = double(factors[i].num) / factors[i].denom;
        if (scale < smallest) {
            smallest = scale;
            smallestFactor = factors[i];
        }
        if (scale <= 1 && std::max(TJSCALED(width, factors[i]), TJSCALED(height, factors[i])) <= budget &&
            scale > bestScale) {
            bestScale = scale;
            best = factors[i];
        }
    }
    return bestScale > 0 ? best : smallestFactor;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: jpeg_floor FILE [BUDGET] [PASSES]\n");
        return 2;
    }
    const int budget = argc > 2 ? std::atoi(argv[2]) : 0;
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int fps = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "jpeg_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    JPEGStreamParser parser;
    const QList<QByteArray> pictures = parser.feed(file.readAll());
    if (pictures.isEmpty()) {
        std::fprintf(stderr, "jpeg_floor: no pictures in %s\n", argv[1]);
        return 1;
    }

    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels;
    std::vector<double> times;
    int width = 0;
    int height = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const double begin = processMilliseconds();
        for (const QByteArray& picture : pictures) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(picture.constData());
            const auto size = static_cast<unsigned long>(picture.size());
            int subsampling = 0;
            int colourspace = 0;
            if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colourspace) != 0)
                continue;
            const tjscalingfactor factor = fitting(width, height, budget);
            width = TJSCALED(width, factor);
            height = TJSCALED(height, factor);
            pixels.resize(size_t(width) * size_t(height) * 4);
            tjDecompress2(handle, bytes, size, pixels.data(), width, width * 4, height, TJPF_BGRX, 0);
            if (fps > 0) {
                const timespec pause{0, 1'000'000'000L / fps};
                nanosleep(&pause, nullptr);
            }
        }
        times.push_back(processMilliseconds() - begin);
    }
    tjDestroy(handle);
    std::sort(times.begin(), times.end());
    std::printf("%.1f ms for %lld pictures of %dx%d (median of %d passes%s)\n", times[times.size() / 2],
                static_cast<long long>(pictures.size()), width, height, passes, fps > 0 ? ", paced" : "");
    return 0;
}
