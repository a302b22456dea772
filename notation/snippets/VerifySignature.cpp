// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through CryptoAPI. Link with advapi32.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

static const BYTE *EmbeddedKey(DWORD *size);

// True only when `signature` is the key's signature of the `size` bytes at `data`.
bool VerifySignature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize)
{
    // Every signature of the key is as long as its modulus.
    if ((data == nullptr && size != 0) || signature == nullptr || signatureSize != /*@bytes*/64)
        return false;
    // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    bool valid = false;
    HCRYPTKEY key = 0;
    DWORD keySize = 0;
    const BYTE *const keyBlob = EmbeddedKey(&keySize);
    if (CryptImportKey(provider, keyBlob, keySize, 0, 0, &key)) {
        HCRYPTHASH hash = 0;
        if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
            // CryptHashData takes at most a DWORD of bytes a call.
            bool hashed = true;
            for (size_t at = 0; hashed && at < size;) {
                const DWORD chunk = size - at > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - at);
                hashed = CryptHashData(hash, data + at, chunk, 0);
                at += chunk;
            }
            // tarvelin-cli writes the signature least significant byte first,
            // CryptoAPI's own order: it goes in unchanged.
            valid = hashed && CryptVerifySignature(hash, signature, /*@bytes*/64, key, nullptr, 0);
            CryptDestroyHash(hash);
        }
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return valid;
}

// The public key, last and in a function of its own: its name hides whatever
// the headers declare by that name, and no macro of theirs can touch it.
#undef /*@name*/publicKey
static const BYTE *EmbeddedKey(DWORD *size)
{
    static const /*@key*/unsigned char publicKey[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;
    *size = sizeof /*@name*/publicKey;
    return /*@name*/publicKey;
}
