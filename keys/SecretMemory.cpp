#include "SecretMemory.h"

#include "ProcessMemory.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace keys {

namespace {

// A copy leaves its last bytes in the vector registers (glibc's memcpy loads
// the tail of a block first), and so do ciphers their keys; the next lazy
// symbol lookup or signal saves those registers on the stack, where they stay.
// Cleared whenever a secret is wiped, so none outlives the last one.
void ClearVectorRegisters()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The upper sixteen, which only AVX-512 code (glibc's EVEX memcpy) uses,
    // are no registers this compiler allocates: no clobbers to name.
    if (__builtin_cpu_supports("avx512f"))
        asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                     "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                     "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                     "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                     "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                     "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                     "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                     "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::: "memory");
    if (__builtin_cpu_supports("avx"))
        asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
    else
        asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                     "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
                     "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                     "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
                     ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                     "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
#endif
}

// Every block OpenSSL frees passes here, millions in one key derivation: the
// C library's memset, the fastest zeroing it has, kept by a barrier the
// compiler cannot see through (OPENSSL_cleanse stores a word at a time).
void Zero(void *data, std::size_t size)
{
#if defined(__GNUC__) || defined(__clang__)
    std::memset(data, 0, size);
    asm volatile("" : : "r"(data) : "memory");
#else
    OPENSSL_cleanse(data, size);
#endif
}

void WipeAndFree(void *block)
{
    if (block) {
        Zero(block, AllocatedSize(block));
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
    if (data && size > 0) {
        OPENSSL_cleanse(data, size);
        ClearVectorRegisters();
    }
}

} // namespace keys
