#include "Crypt_RSA.h"

#include "KeyContent.h"
#include "KeySizes.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace keys {

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T *p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

void FreeDer(unsigned char *p) { OPENSSL_free(p); }

// OpenSSL's smallest RSA key, up to the largest a CryptoAPI provider makes; the
// blob layout stores the primes in n/16 bytes each.
constexpr bool SupportedKeyLength(unsigned bits)
{
    return bits >= keys::MinKeyBits && bits <= keys::MaxKeyBits && bits % 16 == 0;
}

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
    const KeyContent content = ReadKeyContent(blob);
    return content.key ? content.bits : 0;
}

std::optional<KeyBlobInfo> InspectKeyBlob(const KeyBlob &blob)
{
    const KeyContent content = ReadKeyContent(blob);
    if (!content.key)
        return std::nullopt;
    unsigned char *der = nullptr;
    const int derLength = i2d_PUBKEY(content.key.get(), &der);
    const std::unique_ptr<unsigned char, Deleter<FreeDer>> derHolder(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (derLength <= 0
        || EVP_Digest(der, static_cast<std::size_t>(derLength), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    const KeyBlobType type = content.kind == KeyKind::PrivateKey ? KeyBlobType::PrivateKeyBlob : KeyBlobType::PublicKeyBlob;
    KeyBlobInfo info{type, content.bits, {}};
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < digestLength; ++i) {
        info.fingerprint += hex[digest[i] >> 4];
        info.fingerprint += hex[digest[i] & 0x0F];
    }
    return info;
}

bool IsPrivateKeyBlob(const KeyBlob &blob)
{
    const KeyKind kind = ReadKeyContent(blob).kind;
    return kind == KeyKind::PrivateKey || kind == KeyKind::DamagedPrivateKey;
}

std::optional<KeyBlob> PublicKeyBlobOf(const KeyBlob &privateBlob)
{
    const KeyContent content = ReadKeyContent(privateBlob);
    KeyBlob publicBlob;
    if (content.kind != KeyKind::PrivateKey || !ExportKeyBlob(*content.key, KeyBlobType::PublicKeyBlob, publicBlob)) {
        ERR_clear_error();
        return std::nullopt;
    }
    return publicBlob;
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

} // namespace keys
