#pragma once

// Owners of CryptoAPI's provider contexts and key handles: each is released
// once, on every path out of the scope that acquired it.

#include <windows.h>

#include <wincrypt.h>

#include <utility>

namespace keys::win32 {

// An ephemeral context: no key container, the default provider of the type.
class ProviderContext {
public:
    explicit ProviderContext(DWORD type)
    {
        if (!::CryptAcquireContextW(&handle_, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT))
            handle_ = 0;
    }
    ~ProviderContext()
    {
        if (handle_)
            ::CryptReleaseContext(handle_, 0);
    }
    ProviderContext(const ProviderContext &) = delete;
    ProviderContext &operator=(const ProviderContext &) = delete;
    explicit operator bool() const { return handle_ != 0; }
    HCRYPTPROV get() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
};

class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() { reset(); }
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;
    KeyHandle(KeyHandle &&other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    KeyHandle &operator=(KeyHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    explicit operator bool() const { return handle_ != 0; }
    HCRYPTKEY get() const { return handle_; }
    // Where a call that creates a key puts it; the previous one is destroyed first.
    HCRYPTKEY *out()
    {
        reset();
        return &handle_;
    }
    void reset()
    {
        if (handle_)
            ::CryptDestroyKey(std::exchange(handle_, 0));
    }

private:
    HCRYPTKEY handle_ = 0;
};

} // namespace keys::win32
