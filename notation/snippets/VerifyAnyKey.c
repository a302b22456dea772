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
