#include "Crypt_RSA.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T *p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// OpenSSL's smallest RSA key, up to the largest a CryptoAPI provider makes; the
// blob layout stores the primes in n/16 bytes each.
constexpr bool SupportedKeyLength(unsigned bits) { return bits >= 512 && bits <= 16384 && bits % 16 == 0; }

Pkey NewRsaKey(unsigned bits)
{
    if (!SupportedKeyLength(bits))
        return nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0)
        return nullptr;
    // OpenSSL's default public exponent is 65537, the one the blob layout expects.
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return nullptr;
    return Pkey(raw);
}

Pkey ImportKeyBlob(const KeyBlob &blob)
{
    if (blob.empty() || blob.size() > static_cast<std::size_t>(LONG_MAX))
        return nullptr;
    const auto length = static_cast<long>(blob.size());
    // Each reader accepts only its own blob type.
    const unsigned char *in = blob.data();
    if (Pkey key{b2i_PrivateKey(&in, length)})
        return key;
    in = blob.data();
    return Pkey(b2i_PublicKey(&in, length));
}

} // namespace

bool ExportKeyBlob(const EVP_PKEY &key, KeyBlobType type, KeyBlob &output)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return false;
    const int written = type == KeyBlobType::PrivateKeyBlob ? i2b_PrivateKey_bio(bio.get(), &key)
                                                            : i2b_PublicKey_bio(bio.get(), &key);
    if (written <= 0)
        return false;
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr)
        return false;
    output.assign(data, data + size);
    return true;
}

bool GenerateKeyPair(KeyBlob &privateKey, KeyBlob &publicKey, std::uint32_t sizeFlags)
{
    const Pkey key = NewRsaKey(KeyBitsFromFlagWord(sizeFlags));
    KeyBlob newPrivate;
    KeyBlob newPublic;
    if (!key || !ExportKeyBlob(*key, KeyBlobType::PrivateKeyBlob, newPrivate)
        || !ExportKeyBlob(*key, KeyBlobType::PublicKeyBlob, newPublic)) {
        // Failures are reported by the result alone; leave no stale errors behind.
        ERR_clear_error();
        return false;
    }
    privateKey = std::move(newPrivate);
    publicKey = std::move(newPublic);
    return true;
}

int GetKeyLength(const KeyBlob &blob)
{
    const Pkey key = ImportKeyBlob(blob);
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        ERR_clear_error();
        return 0;
    }
    const int bits = EVP_PKEY_get_bits(key.get());
    return bits > 0 ? bits : 0;
}

std::string BytesToLetterHex(const KeyBlob &blob)
{
    std::string text;
    text.reserve(blob.size() * 2);
    for (const std::uint8_t byte : blob) {
        text += static_cast<char>('A' + (byte >> 4));
        text += static_cast<char>('A' + (byte & 0x0F));
    }
    return text;
}
