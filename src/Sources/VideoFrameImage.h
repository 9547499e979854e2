#pragma once

#include <QImage>

class QVideoFrame;

// Turns a capture device's video frame into a picture (Format_RGB32) on the thread that
// received it, so that the main thread only draws. Qt's own QVideoFrame::toImage() needs a
// running GUI (it may set up a GPU context), which the headless probe and a capture thread lack:
// this reads the frame's memory itself. Covers what webcams deliver: the packed RGB formats, the
// 4:2:0 and 4:2:2 YUV layouts (planar, semi-planar, packed), grey, and JPEG; as BT.601 in the
// range the frame gives. Any thread.
namespace VideoFrameImage {
// A null image for a format it does not know or a frame it cannot read.
QImage toImage(const QVideoFrame& frame);
} // namespace VideoFrameImage
