// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through OpenSSL 3. Link with libcrypto (-lcrypto).
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <stddef.h>
#include <stdlib.h>

static const unsigned char *embedded_key(size_t *size);

// 1 only when `signature` is the key's signature of the `size` bytes at `data`; 0 otherwise.
int verify_signature(const unsigned char *data, size_t size, const unsigned char *signature, size_t signature_size)
{
    EVP_PKEY *key = NULL;
    size_t blob_size = 0;
    const unsigned char *blob = embedded_key(&blob_size);
    // "MSBLOB" is OpenSSL's name for the CryptoAPI key blob layout.
    OSSL_DECODER_CTX *decoder =
        OSSL_DECODER_CTX_new_for_pkey(&key, "MSBLOB", NULL, "RSA", EVP_PKEY_PUBLIC_KEY, NULL, NULL);
    int valid = 0;
    // Every signature of the key is as long as its modulus.
    if (decoder != NULL && OSSL_DECODER_from_data(decoder, &blob, &blob_size) == 1 && (data != NULL || size == 0)
        && signature != NULL && signature_size == (size_t)EVP_PKEY_get_size(key)) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        unsigned char *reversed = (unsigned char *)malloc(signature_size);
        if (md != NULL && reversed != NULL) {
            // tarvelin-cli writes the signature least significant byte first, as
            // CryptoAPI does; OpenSSL reads it most significant byte first.
            for (size_t i = 0; i < signature_size; ++i)
                reversed[i] = signature[signature_size - 1 - i];
            valid = EVP_DigestVerifyInit(md, NULL, EVP_sha256(), NULL, key) == 1
                    && EVP_DigestVerify(md, reversed, signature_size, data, size) == 1;
        }
        free(reversed);
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
    OSSL_DECODER_CTX_free(decoder);
    return valid;
}

// The public key, last and in a function of its own: its name hides whatever
// the headers declare by that name, and no macro of theirs can touch it.
#undef /*@name*/public_key
static const unsigned char *embedded_key(size_t *size)
{
    static const /*@key*/unsigned char public_key[] = {
    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
    1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
    184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
    132,141,167,170
}/*@end*/;
    *size = sizeof /*@name*/public_key;
    return /*@name*/public_key;
}
