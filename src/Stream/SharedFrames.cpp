/*
 * Maps one memory file, divided into equal picture slots, for the side that reads or the side that
 * draws. create() makes the file and maps it read-only, open() maps a given one for writing, and
 * both build the object only once the mapping exists, so the destructor can unmap unconditionally.
 */
#include "Stream/SharedFrames.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// 2560 x 1600 x 4 is 16,384,000 bytes a slot, 49,152,000 for the three.
constexpr std::size_t kFileBytes = SharedFrames::kSlotBytes * SharedFrames::kSlots;

unsigned char* mapFile(int fd, bool writable)
{
    void* memory =
        ::mmap(nullptr, kFileBytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
}

} // namespace

std::unique_ptr<SharedFrames> SharedFrames::create()
{
    UniqueFd fd(::memfd_create("vistrel-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid() || !fd.raiseAboveStdio() || ::ftruncate(fd.get(), off_t(kFileBytes)) != 0)
        return nullptr;
    // Must follow ftruncate(), as the size is fixed from here on. Writing is not sealed, since the
    // child draws.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return nullptr;
    // Vistrel only reads the pictures.
    unsigned char* memory = mapFile(fd.get(), false);
    if (!memory)
        return nullptr;
    return std::unique_ptr<SharedFrames>(new SharedFrames(std::move(fd), memory));
}

std::unique_ptr<SharedFrames> SharedFrames::open(int descriptor)
{
    UniqueFd fd(descriptor);
    struct stat status {};
    // A shorter file would map too, but touching pages beyond its end raises SIGBUS.
    if (::fstat(fd.get(), &status) != 0 || std::size_t(status.st_size) != kFileBytes)
        return nullptr;
    unsigned char* memory = mapFile(fd.get(), true);
    if (!memory)
        return nullptr;
    return std::unique_ptr<SharedFrames>(new SharedFrames(std::move(fd), memory));
}

SharedFrames::SharedFrames(UniqueFd fd, unsigned char* memory)
    : m_fd(std::move(fd))
    , m_memory(memory)
{
}

SharedFrames::~SharedFrames() { ::munmap(m_memory, kFileBytes); }

unsigned char* SharedFrames::slot(int index) const
{
    return index >= 0 && index < kSlots ? m_memory + std::size_t(index) * kSlotBytes : nullptr;
}

void SharedFrames::discard(int index) const
{
    if (index >= 0 && index < kSlots)
        ::fallocate(m_fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    off_t(std::size_t(index) * kSlotBytes), off_t(kSlotBytes));
}

// Lines may be padded, but the whole must fit: at 2560 x 1600 only a stride of exactly 10240
// passes.
bool SharedFrames::fits(QSize size, std::size_t stride)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxWidth &&
           size.height() <= kMaxHeight && stride >= std::size_t(size.width()) * 4 &&
           stride * std::size_t(size.height()) <= kSlotBytes;
}

QSize SharedFrames::bounded(QSize size)
{
    if (size.isEmpty())
        return {};
    // The tighter side decides: 3840 x 2160 gives 0.667 and becomes 2560 x 1440. For 10000 x 1 the
    // height rounds to 0, which the clamp lifts to 1.
    const double scale =
        std::min({1.0, double(kMaxWidth) / size.width(), double(kMaxHeight) / size.height()});
    return QSize(std::clamp(int(std::lround(size.width() * scale)), 1, kMaxWidth),
                 std::clamp(int(std::lround(size.height() * scale)), 1, kMaxHeight));
}
