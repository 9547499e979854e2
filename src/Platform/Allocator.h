#pragma once

#include <cstddef>

// Picture buffers (one to a few megabytes) are allocated on a decoding thread for every frame
// and freed on the main thread. With the C library's default policy each one is a fresh
// mapping or a trimmed heap top, and the first write to every page faults: a sizeable share
// of the cost of a stream. Call once at start-up, before any thread exists.
void keepPictureBuffersMapped();
