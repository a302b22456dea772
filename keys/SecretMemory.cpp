#include "SecretMemory.h"

#include "ProcessMemory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace keys {

namespace {

void WipeAndFree(void *block)
{
    if (block) {
        OPENSSL_cleanse(block, AllocatedSize(block));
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
        std::memcpy(moved, block, std::min(size, AllocatedSize(block)));
        WipeAndFree(block);
    }
    return moved;
}

} // namespace

base::Status ProtectKeyMemory()
{
    if (const base::Status dumps = KeepOutOfDumps(); !dumps)
        return dumps;
    // OpenSSL takes these only before its first allocation.
    if (CRYPTO_set_mem_functions(OpenSslMalloc, OpenSslRealloc, OpenSslFree) != 1)
        return base::Fail("OpenSSL was in use before its memory could be set to be wiped");
    return {};
}

void WipeSecret(void *data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}

} // namespace keys
