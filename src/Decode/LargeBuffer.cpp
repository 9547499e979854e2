#include "Decode/LargeBuffer.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Below this a huge page would mostly hold nothing.
constexpr std::size_t kHugeFrom = kHugePage / 2;

std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

} // namespace

void* LargeBuffer::allocate(std::size_t bytes)
{
    if (bytes < kHugeFrom)
        return std::malloc(bytes);
    if (bytes > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    // Huge pages need 2 MB alignment: map one page more and give back the ends.
    const std::size_t size = mappedSize(bytes);
    void* mapped =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::size_t tail = start + size + kHugePage - (aligned + size); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* buffer = reinterpret_cast<void*>(aligned);
    madvise(buffer, size, MADV_HUGEPAGE); // advice only: without huge pages it stays ordinary memory
    return buffer;
}

void LargeBuffer::release(void* buffer, std::size_t bytes)
{
    if (!buffer)
        return;
    if (bytes < kHugeFrom)
        std::free(buffer);
    else
        munmap(buffer, mappedSize(bytes));
}

#else

void* LargeBuffer::allocate(std::size_t bytes) { return std::malloc(bytes); }

void LargeBuffer::release(void* buffer, std::size_t) { std::free(buffer); }

#endif
