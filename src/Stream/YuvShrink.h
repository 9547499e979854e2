#pragma once

#include <QtGlobal>

// One plane of 8-bit samples (luma or one chroma channel) in a caller's buffer.
struct Plane {
    const uchar* data;
    int stride;
    int width;
    int height;
};

struct MutablePlane {
    uchar* data;
    int stride;
    int width;
    int height;
};

// The instruction sets the plane filter can run on. `Best` takes the fastest this processor has;
// the others let the tests hold every vector form to the plain one, byte for byte.
enum class ShrinkKernel {
    Best,
    Plain, // C++ only: processors without SSSE3 and other architectures
    SSSE3,
    AVX2,
};

// Whether this processor runs the kernel (`Best` and `Plain` always run).
bool shrinkKernelSupported(ShrinkKernel kernel);

// Resamples a plane by bilinear interpolation (weights in 1/128 steps) on the calling thread.
// `scaleX` and `scaleY` are source samples per target sample, so that planes of different
// resolutions stay on one grid however their sizes round. Meant for ratios below 2, where every
// source sample still reaches the target; larger ratios skip samples (and run slower). An
// unsupported kernel runs as `Plain`.
void shrinkPlane(const Plane& source, const MutablePlane& target, double scaleX, double scaleY,
                 ShrinkKernel kernel = ShrinkKernel::Best);
