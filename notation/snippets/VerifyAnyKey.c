// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against each of the public keys below, through OpenSSL 3. Link with libcrypto (-lcrypto).
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <stddef.h>
#include <stdlib.h>

static const unsigned char */*@helper*/embedded_key(size_t index, size_t *size);

// 1 only when `signature` is the signature of one of the keys of the `size` bytes at `data`; 0 otherwise.
#undef /*@function*/verify_signature
int /*@function*/verify_signature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size)
{
    if ((data == NULL && size != 0) || signature == NULL || signature_size == 0)
        return 0;
    unsigned char *reversed = (unsigned char *)malloc(signature_size);
    if (reversed == NULL)
        return 0;
    // tarvelin-cli writes the signature least significant byte first, as
    // CryptoAPI does; OpenSSL reads it most significant byte first.
    for (size_t i = 0; i < signature_size; ++i)
        reversed[i] = signature[signature_size - 1 - i];
    int valid = 0;
    size_t blob_size = 0;
    const unsigned char *blob = NULL;
    for (size_t index = 0; !valid && (blob = /*@helper*/embedded_key(index, &blob_size)) != NULL; ++index) {
        EVP_PKEY *key = NULL;
        // "MSBLOB" is OpenSSL's name for the CryptoAPI key blob layout.
        OSSL_DECODER_CTX *decoder =
            OSSL_DECODER_CTX_new_for_pkey(&key, "MSBLOB", NULL, "RSA", EVP_PKEY_PUBLIC_KEY, NULL, NULL);
        // Every signature of a key is as long as its modulus.
        if (decoder != NULL && OSSL_DECODER_from_data(decoder, &blob, &blob_size) == 1
            && signature_size == (size_t)EVP_PKEY_get_size(key)) {
            EVP_MD_CTX *md = EVP_MD_CTX_new();
            valid = md != NULL && EVP_DigestVerifyInit(md, NULL, EVP_sha256(), NULL, key) == 1
                    && EVP_DigestVerify(md, reversed, signature_size, data, size) == 1;
            EVP_MD_CTX_free(md);
        }
        EVP_PKEY_free(key);
        OSSL_DECODER_CTX_free(decoder);
    }
    free(reversed);
    return valid;
}

// The public keys, last and in a function of their own: their names hide
// whatever the headers declare by those names, and no macro of theirs can touch them.
static const unsigned char */*@helper*/embedded_key(size_t index, size_t *size)
{
/*@each*/#undef /*@name*/public_key1
    static const /*@key*/unsigned char public_key1[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;
    if (index == /*@index*/0) {
        *size = sizeof /*@name*/public_key1;
        return /*@name*/public_key1;
    }
/*@more*/#undef public_key2
    static const unsigned char public_key2[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,51,253,139,131,105,60,255,193,234,233,30,97,
    13,53,32,253,132,198,25,254,172,157,82,73,107,20,20,170,
    218,234,202,69,154,202,239,7,67,116,59,71,175,210,27,214,
    2,226,71,107,33,170,228,100,180,181,249,31,114,55,149,57,
    61,103,60,250
};
    if (index == 1) {
        *size = sizeof public_key2;
        return public_key2;
    }
/*@done*/    return NULL;
}
/*@licence*/
/* 1 only when the `length` bytes at `licence` are a licence file from
   `tarvelin-cli sign --licence` whose signature holds under one of the keys;
   0 otherwise. What is signed is the text before the BEGIN line, each line
   less its trailing spaces, tabs and CRs and ended by LF: CRLF line ends
   count for nothing, any other change of a byte does. */
#undef /*@check*/CheckLicence
int /*@check*/CheckLicence(const unsigned char *licence, size_t length)
{
    static const char begin_line[] = "-----BEGIN TARVELIN SIGNATURE-----";
    static const char end_line[] = "-----END TARVELIN SIGNATURE-----";
    unsigned char signature[2048]; /* that of a 16384-bit key */
    size_t signature_size = 0, text_end = 0, at = 0, line_end = 0, stripped = 0, i = 0;
    int in_block = 0, ended = 0, count = 0, padding = 0, valid = 0;
    unsigned long bits = 0;
    if (licence == NULL)
        return 0;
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
                if (licence[at + i] != (unsigned char)begin_line[i])
                    break;
            in_block = i == sizeof begin_line - 1;
            text_end = at;
            continue;
        }
        for (i = 0; stripped - at == sizeof end_line - 1 && i < sizeof end_line - 1; ++i)
            if (licence[at + i] != (unsigned char)end_line[i])
                break;
        if (i == sizeof end_line - 1) {
            ended = 1;
            continue;
        }
        /* Base64, strictly: '=' only at the end, at most two, the bits they leave over zero. */
        for (i = at; i < stripped; ++i) {
            const unsigned char c = licence[i];
            const int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                            : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
            if (c == '=' && ++padding <= 2)
                continue;
            if (value < 0 || padding > 0)
                return 0;
            bits = (bits << 6 | (unsigned long)value) & 0xffffff;
            if (++count == 4) {
                if (signature_size + 3 > sizeof signature)
                    return 0;
                signature[signature_size++] = (unsigned char)(bits >> 16);
                signature[signature_size++] = (unsigned char)(bits >> 8);
                signature[signature_size++] = (unsigned char)bits;
                count = 0;
            }
        }
    }
    if (!ended)
        return 0;
    for (; at < length; ++at)
        if (licence[at] != ' ' && licence[at] != '\t' && licence[at] != '\r' && licence[at] != '\n')
            return 0;
    if (count + padding != (padding ? 4 : 0) || (padding && signature_size + 2 > sizeof signature))
        return 0;
    if (padding == 1) {
        if (bits & 0x3)
            return 0;
        signature[signature_size++] = (unsigned char)(bits >> 10);
        signature[signature_size++] = (unsigned char)(bits >> 2);
    } else if (padding == 2) {
        if (bits & 0xf)
            return 0;
        signature[signature_size++] = (unsigned char)(bits >> 4);
    }
    {
        /* The canonical text is never longer than the text. */
        unsigned char *canonical = (unsigned char *)malloc(text_end + 1);
        size_t canonical_size = 0;
        if (canonical == NULL)
            return 0;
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
                && /*@function*/verify_signature(canonical, canonical_size, signature, signature_size);
        free(canonical);
    }
    return valid;
}
/*@always*/
