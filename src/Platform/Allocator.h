#pragma once

#include <cstddef>

// Picture buffers (one to a few megabytes) are allocated on a decoding thread for every frame
// and freed on the main thread. With the C library's default policy each one is a fresh
// mapping or a trimmed heap top, and the first write to every page faults: a sizeable share
// of the cost of a stream. Call once at start-up, before any thread exists.
void keepPictureBuffersMapped();

// Memory for large, long-lived buffers that are written whole again and again (decoded pictures).
// Where the system offers transparent huge pages the buffer asks for them, so that its first use
// costs a fault per 2 MB instead of one per 4 KB: in virtual machines a fault can take over ten
// microseconds, which made the first pictures of every stream noticeably dearer. Anywhere else, or
// for smaller sizes, it is plain heap memory. Null when memory runs out. Free with freeLarge and the
// same size.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* buffer, std::size_t bytes);
