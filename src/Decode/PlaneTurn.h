#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <QtGlobal>

// Turns one 8-bit plane (luma or chroma) clockwise by whole quarters, before the planes become
// RGB: a quarter turn moves a byte per sample where the converted picture would move four, so
// it is the cheapest place to turn a picture. Sixteen by sixteen samples at a time with SSE2
// where there is SSE2. Any thread.
namespace PlaneTurn {
// Writes the `width` × `height` samples of `source` turned by `quarters` (1, 2 or 3) into
// `target`: height × width samples for odd quarters, width × height for a half turn.
void turn(const uchar* source, int sourceStride, int width, int height, int quarters, uchar* target,
          int targetStride);
} // namespace PlaneTurn
