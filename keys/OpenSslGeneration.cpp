#include "Crypt_RSA.h"

#include "KeyContent.h"
#include "KeySizes.h"
#include "OpenSslHolders.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <utility>

// The key pair made by OpenSSL, on systems without CryptoAPI.

namespace keys {

namespace {

PkeyHolder NewRsaKey(unsigned bits)
{
    if (!GeneratedKeyBits(bits))
        return nullptr;
    PkeyCtxHolder ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0)
        return nullptr;
    // OpenSSL's default public exponent is 65537, the one the blob layout expects.
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return nullptr;
    return PkeyHolder(raw);
}

} // namespace

bool GenerateKeyPair(KeyBlob &privateKey, KeyBlob &publicKey, std::uint32_t sizeFlags)
{
    const ErrorQueueGuard errors;
    const PkeyHolder key = NewRsaKey(KeyBitsFromFlagWord(sizeFlags));
    KeyBlob newPrivate;
    KeyBlob newPublic;
    if (!key || !ExportKeyBlob(*key, KeyBlobType::PrivateKeyBlob, newPrivate)
        || !ExportKeyBlob(*key, KeyBlobType::PublicKeyBlob, newPublic))
        return false;
    privateKey = std::move(newPrivate);
    publicKey = std::move(newPublic);
    return true;
}

base::Result<int> KeyLength(const KeyBlob &blob)
{
    const KeyContent content = ReadKeyContent(blob);
    if (!content.key)
        return base::Fail("OpenSSL cannot read it as an RSA key");
    return content.bits;
}

} // namespace keys
