#pragma once

#include "Stream/UniqueFd.h"

#include <QSize>

#include <cstddef>
#include <memory>

// The pictures a player child draws for Vistrel: kSlots slots of one memory file that both map.
// Vistrel makes the file, gives it its final size and seals it, so that the child (which reads
// hostile media) can neither shrink it under Vistrel's reads nor grow it; the child draws a
// picture into a free slot and says which, and Vistrel shows it from there without a copy until
// it lets the slot go. Pages are only taken as pictures touch them: a small view uses a small
// part of each slot. Any thread; what is in a slot is the two sides' protocol's business.
class SharedFrames {
public:
    static constexpr int kSlots = 3;
    // The largest picture a slot holds (a larger view shows it scaled up).
    static constexpr int kMaxWidth = 2560;
    static constexpr int kMaxHeight = 1600;
    static constexpr std::size_t kSlotBytes = std::size_t(kMaxWidth) * kMaxHeight * 4;

    // A new, sealed file, mapped; none when the system refuses one.
    static std::unique_ptr<SharedFrames> create();
    // The file a child was given, mapped for drawing; none when it is not such a file.
    static std::unique_ptr<SharedFrames> open(int fd);
    ~SharedFrames();
    SharedFrames(const SharedFrames&) = delete;
    SharedFrames& operator=(const SharedFrames&) = delete;

    int fd() const { return m_fd.get(); }
    unsigned char* slot(int index) const;
    // Gives a slot's memory back to the system (its pages read as zeros until drawn into again):
    // after a picture larger than the views' has been copied out of it. Only for a slot the
    // child does not draw into meanwhile.
    void discard(int index) const;
    // Whether a picture of this size and line length fits in a slot (32 bits a pixel).
    static bool fits(QSize size, std::size_t stride);
    // A size no larger than a slot holds, with the same shape.
    static QSize bounded(QSize size);

private:
    SharedFrames(UniqueFd fd, unsigned char* memory);
    UniqueFd m_fd;
    unsigned char* m_memory;
};
