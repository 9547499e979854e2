#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <QImage>
#include <QSize>

// Shrinks an RGB32 picture to a smaller size on the calling thread: 2×2 averaging while the
// picture is at least twice the target, then bilinear interpolation, so every source pixel counts
// and thin lines survive. Qt's smooth scaling looks the same but spreads over the thread pool and
// costs several times more processor time. Other formats and enlargements go to QImage::scaled.
QImage downscale(const QImage& source, QSize target);
