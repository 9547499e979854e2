#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <QtGlobal>

#include <memory>
#include <vector>

// Resamples planes of 8-bit samples (luma or one chroma channel) by bilinear interpolation (weights
// in 1/128 steps) on the calling thread. It keeps the taps of the last few plane sides it met, which
// cover a stream's luma and chroma planes: six sides, each no longer than a plane it shrank.
class PlaneShrinker {
public:
    // A plane in a caller's buffer.
    struct Source {
        const uchar* data;
        int stride;
        int width;
        int height;
    };
    struct Target {
        uchar* data;
        int stride;
        int width;
        int height;
    };

    // The instruction sets the filter can run on. `Best` takes the fastest this processor has; the
    // others let the tests hold every vector form to the plain one, byte for byte.
    enum class Kernel {
        Best,
        Plain, // C++ only: processors without SSSE3 and other architectures
        SSSE3,
        AVX2,
    };

    // Whether this processor runs the kernel (`Best` and `Plain` always run).
    static bool supported(Kernel kernel);

    PlaneShrinker();
    ~PlaneShrinker();
    PlaneShrinker(const PlaneShrinker&) = delete;
    PlaneShrinker& operator=(const PlaneShrinker&) = delete;

    // `scaleX` and `scaleY` are source samples per target sample, so that planes of different
    // resolutions stay on one grid however their sizes round. Meant for ratios below 2, where every
    // source sample still reaches the target; larger ratios skip samples (and run slower). An
    // unsupported kernel runs as `Plain`.
    void shrink(const Source& source, const Target& target, double scaleX, double scaleY,
                Kernel kernel = Kernel::Best);

private:
    struct Layout;
    static constexpr int kLayouts = 6;

    // The layout of one side, found or made; a side made never takes the slot of `keep`.
    Layout& layout(int sourceLength, int targetLength, double scale, const Layout* keep);

    std::unique_ptr<Layout[]> m_layouts;
    int m_next = 0;
    std::vector<qint16> m_lines[2];
};
