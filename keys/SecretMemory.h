#pragma once

// Keeping private key bytes out of the rest of the machine: no core dump of a
// process that holds them, and memory that held them wiped when released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keys {

// Keeps the keys this process holds inside it: turns core dumps off
// (RLIMIT_CORE 0, and not dumpable except in the sanitizer build), so a crash
// or a kill leaves no copy in a core file or a core handler, and has OpenSSL
// wipe every block it frees, since it frees its own copies of a key (the blob
// reader's buffer, decoded DER) unwiped. Call first thing in main, before any
// other OpenSSL call. False with `error` when part of it could not be done;
// the program can still run.
bool ProtectKeyMemory(std::string &error);

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void WipeSecret(void *data, std::size_t size);

// An allocator whose memory is wiped before it goes back to the heap,
// including the old buffer when a container grows.
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U> WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept
    {
        WipeSecret(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const WipingAllocator<U> &) const noexcept { return true; }
};

// Bytes of a private key, or of what was decrypted with one.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A passphrase. Also wipes the short-string buffer inside the object itself,
// which a short text uses instead of the heap.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using basic_string::basic_string;
    SecretString(const SecretString &) = default;
    SecretString(SecretString &&) = default;
    SecretString &operator=(const SecretString &) = default;
    SecretString &operator=(SecretString &&) = default;
    ~SecretString() { WipeSecret(data(), capacity()); }
};

} // namespace keys
