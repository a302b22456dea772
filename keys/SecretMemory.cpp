#include "SecretMemory.h"

#include <openssl/crypto.h>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace keys {

namespace {

void WipeAndFree(void *block)
{
    if (block) {
        OPENSSL_cleanse(block, ::malloc_usable_size(block));
        std::free(block);
    }
}

void *OpenSslMalloc(std::size_t size, const char *, int) { return std::malloc(size); }

void OpenSslFree(void *block, const char *, int) { WipeAndFree(block); }

// A block that moves must not leave its old copy behind.
void *OpenSslRealloc(void *block, std::size_t size, const char *, int)
{
    if (!block)
        return std::malloc(size);
    if (size == 0) {
        WipeAndFree(block);
        return nullptr;
    }
    void *moved = std::malloc(size);
    if (moved) {
        std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
        WipeAndFree(block);
    }
    return moved;
}

std::string Failed(const char *what) { return std::string("cannot turn core dumps off: ") + what; }

} // namespace

bool ProtectKeyMemory(std::string &error)
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        error = Failed(std::strerror(errno));
        return false;
    }
#ifndef TARVELIN_SANITIZE
    // The limit does not stop a core_pattern that pipes to a handler; a
    // process that is not dumpable is never dumped. It cannot be attached to
    // by its user's debugger either, which the sanitizer build keeps for its
    // leak report, so that build stays dumpable.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = Failed(std::strerror(errno));
        return false;
    }
#endif
    // OpenSSL takes these only before its first allocation.
    if (CRYPTO_set_mem_functions(OpenSslMalloc, OpenSslRealloc, OpenSslFree) != 1) {
        error = "OpenSSL was in use before its memory could be set to be wiped";
        return false;
    }
    return true;
}

void WipeSecret(void *data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

} // namespace keys
