#pragma once

// What the rest of the program takes from the file layer's system side: the
// owner of an open descriptor or handle, and on Windows the two text forms of
// a path. Everything else of each system stays inside files/.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace files {

#ifdef _WIN32

// One kernel handle, closed when this goes away. Holds nothing for both of
// Win32's "no handle" values.
class Handle {
public:
    Handle() = default;
    explicit Handle(void *handle);
    ~Handle() { Reset(); }
    Handle(Handle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void *get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    void Reset();
    void *handle_ = nullptr;
};

// Memory that a Win32 call allocated and LocalFree releases.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory();
    LocalMemory(const LocalMemory &) = delete;
    LocalMemory &operator=(const LocalMemory &) = delete;
    void **out() { return &memory_; }
    void *get() const { return memory_; }

private:
    void *memory_ = nullptr;
};

// The SIDs of the account this process runs as: its user, and the owner it
// gives what it creates (an elevated administrator's is the Administrators
// group). Empty when the token cannot be read.
class TokenSids {
public:
    TokenSids();
    bool ok() const { return !user_.empty() && !owner_.empty(); }
    void *User() const;  // a PSID
    void *Owner() const; // a PSID
    // True for `sid` being either of them.
    bool IsOurs(void *sid) const;

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> owner_;
};

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool ToWide(std::string_view utf8, std::wstring &wide);
std::string ToUtf8(std::wstring_view wide);

// The system's sentence for a GetLastError() code, as UTF-8, without a full stop.
std::string Win32ErrorText(unsigned long error);

// What holds one directory's lock: its lock file, open and locked.
using LockHandle = Handle;

#else

// One open descriptor, closed when this goes away.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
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

// What holds one directory's lock.
using LockHandle = Fd;

#endif

} // namespace files
