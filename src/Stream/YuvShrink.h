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

// Resamples a plane by bilinear interpolation on the calling thread. `scaleX` and `scaleY` are source
// samples per target sample (below 1 for a subsampled chroma plane brought to full resolution), so that
// planes of different resolutions stay on one grid however their sizes round. Meant for ratios below
// 2, where every source sample still reaches the target; larger ratios skip samples.
void shrinkPlane(const Plane& source, const MutablePlane& target, double scaleX, double scaleY);
