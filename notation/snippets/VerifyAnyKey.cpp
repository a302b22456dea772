// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against each of the public keys below, through CryptoAPI. Link with advapi32.
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

static const BYTE */*@helper*/EmbeddedKey(size_t index, DWORD *size, DWORD *signatureSize);

// True only when `signature` is the signature of one of the keys of the `size` bytes at `data`.
#undef /*@function*/VerifySignature
bool /*@function*/VerifySignature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signatureSize)
{
    if ((data == nullptr && size != 0) || signature == nullptr)
        return false;
    // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    bool valid = false;
    DWORD keySize = 0;
    DWORD keyBytes = 0;
    const BYTE *keyBlob = nullptr;
    for (size_t index = 0; !valid && (keyBlob = /*@helper*/EmbeddedKey(index, &keySize, &keyBytes)) != nullptr; ++index) {
        HCRYPTKEY key = 0;
        // Every signature of a key is as long as its modulus.
        if (signatureSize != keyBytes || !CryptImportKey(provider, keyBlob, keySize, 0, 0, &key))
            continue;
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
            valid = hashed && CryptVerifySignature(hash, signature, keyBytes, key, nullptr, 0);
            CryptDestroyHash(hash);
        }
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return valid;
}

// The public keys, last and in a function of their own: their names hide
// whatever the headers declare by those names, and no macro of theirs can touch them.
static const BYTE */*@helper*/EmbeddedKey(size_t index, DWORD *size, DWORD *signatureSize)
{
/*@each*/#undef /*@name*/publicKey1
    static const /*@key*/unsigned char publicKey1[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;
    if (index == /*@index*/0) {
        *size = sizeof /*@name*/publicKey1;
        *signatureSize = /*@bytes*/64;
        return /*@name*/publicKey1;
    }
/*@more*/#undef publicKey2
    static const unsigned char publicKey2[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,51,253,139,131,105,60,255,193,234,233,30,97,
    13,53,32,253,132,198,25,254,172,157,82,73,107,20,20,170,
    218,234,202,69,154,202,239,7,67,116,59,71,175,210,27,214,
    2,226,71,107,33,170,228,100,180,181,249,31,114,55,149,57,
    61,103,60,250
};
    if (index == 1) {
        *size = sizeof publicKey2;
        *signatureSize = 64;
        return publicKey2;
    }
/*@done*/    return nullptr;
}
/*@licence*/
// True only when the `length` bytes at `licence` are a licence file from
// `tarvelin-cli sign --licence` whose signature holds under one of the keys.
// What is signed is the text before the BEGIN line, each line less its
// trailing spaces, tabs and CRs and ended by LF: CRLF line ends count for
// nothing, any other change of a byte does.
#undef /*@check*/CheckLicence
bool /*@check*/CheckLicence(const unsigned char *licence, size_t length)
{
    static const char begin_line[] = "-----BEGIN TARVELIN SIGNATURE-----";
    static const char end_line[] = "-----END TARVELIN SIGNATURE-----";
    unsigned char signature[2048]; // that of a 16384-bit key
    size_t signature_size = 0, text_end = 0, at = 0, line_end = 0, stripped = 0, i = 0;
    bool in_block = false, ended = false, valid = false;
    int count = 0, padding = 0;
    unsigned long bits = 0;
    if (licence == nullptr)
        return false;
    for (at = 0; at < length && !ended; at = line_end + 1) {
        line_end = at;
        while (line_end < length && licence[line_end] != '\n')
            ++line_end;
        stripped = line_end;
        while (stripped > at
               && (licence[stripped - 1] == ' ' || licence[stripped - 1] == '\t' || licence[stripped - 1] == '\r'))
            --stripped;
        if (!in_block) {
            for (i = 0; stripped - at == sizeof begin_line - 1 && i < sizeof begin_line - 1; ++i)
                if (licence[at + i] != static_cast<unsigned char>(begin_line[i]))
                    break;
            in_block = i == sizeof begin_line - 1;
            text_end = at;
            continue;
        }
        for (i = 0; stripped - at == sizeof end_line - 1 && i < sizeof end_line - 1; ++i)
            if (licence[at + i] != static_cast<unsigned char>(end_line[i]))
                break;
        if (i == sizeof end_line - 1) {
            ended = true;
            continue;
        }
        // Base64, strictly: '=' only at the end, at most two, the bits they leave over zero.
        for (i = at; i < stripped; ++i) {
            const unsigned char c = licence[i];
            const int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                            : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
            if (c == '=' && ++padding <= 2)
                continue;
            if (value < 0 || padding > 0)
                return false;
            bits = (bits << 6 | static_cast<unsigned long>(value)) & 0xffffff;
            if (++count == 4) {
                if (signature_size + 3 > sizeof signature)
                    return false;
                signature[signature_size++] = static_cast<unsigned char>(bits >> 16);
                signature[signature_size++] = static_cast<unsigned char>(bits >> 8);
                signature[signature_size++] = static_cast<unsigned char>(bits);
                count = 0;
            }
        }
    }
    if (!ended)
        return false;
    for (; at < length; ++at)
        if (licence[at] != ' ' && licence[at] != '\t' && licence[at] != '\r' && licence[at] != '\n')
            return false;
    if (count + padding != (padding ? 4 : 0) || (padding && signature_size + 2 > sizeof signature))
        return false;
    if (padding == 1) {
        if (bits & 0x3)
            return false;
        signature[signature_size++] = static_cast<unsigned char>(bits >> 10);
        signature[signature_size++] = static_cast<unsigned char>(bits >> 2);
    } else if (padding == 2) {
        if (bits & 0xf)
            return false;
        signature[signature_size++] = static_cast<unsigned char>(bits >> 4);
    }
    {
        // The canonical text is never longer than the text.
        unsigned char *canonical = static_cast<unsigned char *>(HeapAlloc(GetProcessHeap(), 0, text_end + 1));
        size_t canonical_size = 0;
        if (canonical == nullptr)
            return false;
        for (at = 0; at < text_end; at = line_end + 1) {
            line_end = at;
            while (line_end < text_end && licence[line_end] != '\n')
                ++line_end;
            stripped = line_end;
            while (stripped > at
                   && (licence[stripped - 1] == ' ' || licence[stripped - 1] == '\t' || licence[stripped - 1] == '\r'))
                --stripped;
            for (i = at; i < stripped; ++i)
                canonical[canonical_size++] = licence[i];
            canonical[canonical_size++] = '\n';
        }
        valid = signature_size > 0
                && /*@function*/VerifySignature(canonical, canonical_size, signature, signature_size);
        HeapFree(GetProcessHeap(), 0, canonical);
    }
    return valid;
}
/*@always*/
