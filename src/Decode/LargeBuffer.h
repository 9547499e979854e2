#pragma once

// Private to the decoder (Decode/Decoder.h is its interface).

#include <cstddef>

// Memory for large, long-lived buffers that are written whole again and again (decoded pictures).
// Where the system offers transparent huge pages the buffer asks for them, so that its first use
// costs a fault per 2 MB instead of one per 4 KB: in virtual machines a fault can take over ten
// microseconds, which made the first pictures of every stream noticeably dearer. Anywhere else, or
// for smaller sizes, it is plain heap memory.
class LargeBuffer {
public:
    // Null when memory runs out. Give it back with `release` and the same size.
    static void* allocate(std::size_t bytes);
    static void release(void* buffer, std::size_t bytes);
};
