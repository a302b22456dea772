/*
 * Hands a descriptor from owner to owner by move alone, leaving -1 behind so that the source's
 * destructor closes nothing.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace files {

// One open descriptor, closed when this goes away.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        // Without this test a self-move would close the descriptor and end up holding -1.
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // 0 is a valid descriptor; a failed open's -1 tests false.
    explicit operator bool() const { return fd_ >= 0; }

private:
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

} // namespace files
