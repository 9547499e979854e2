#pragma once

#include <utility>

#include <fcntl.h>
#include <unistd.h>

// A file descriptor that closes with its holder. Any thread.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Moves the descriptor above standard input, output and error, where a child puts its own.
    bool raiseAboveStdio()
    {
        if (m_fd > 2)
            return true;
        const int moved = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
        reset();
        m_fd = moved;
        return moved >= 0;
    }

private:
    int m_fd = -1;
};
