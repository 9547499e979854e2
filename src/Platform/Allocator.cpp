#include "Platform/Allocator.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepPictureBuffersMapped()
{
#if defined(__GLIBC__)
    // Buffers up to 32 MB come from the heap and freed room stays mapped for the next frame;
    // the heap gives memory back once more than 64 MB of it is free.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}
