#include "Crypt_RSA.h"

#include "KeyContent.h"
#include "KeySizes.h"
#include "OpenSslHolders.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

// The key pair made by OpenSSL, on systems without CryptoAPI.

namespace keys {

namespace {

// The clause that says why: what failed, and OpenSSL's reason for the last
// error it queued, when it queued one.
std::string WithOpenSslReason(const std::string &what)
{
    const unsigned long error = ERR_peek_last_error();
    const char *reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? what + " (" + reason + ")" : what;
}

base::Result<PkeyHolder> NewRsaKey(unsigned bits)
{
    PkeyCtxHolder ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0)
        return base::Fail(WithOpenSslReason("OpenSSL cannot make an RSA key"));
    // OpenSSL's default public exponent is 65537, the one the blob layout expects.
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return base::Fail(WithOpenSslReason("OpenSSL cannot make an RSA key"));
    return PkeyHolder(raw);
}

} // namespace

base::Result<GeneratedPair> GenerateKeyPairOrReason(std::uint32_t sizeFlags)
{
    const ErrorQueueGuard errors;
    const unsigned bits = KeyBitsFromFlagWord(sizeFlags);
    if (!GeneratedKeyBits(bits))
        return base::Fail(NoPairOfSize(bits));
    const base::Result<PkeyHolder> key = NewRsaKey(bits);
    if (!key)
        return base::Fail(key.reason());
    GeneratedPair pair;
    if (!ExportKeyBlob(**key, KeyBlobType::PrivateKeyBlob, pair.privateKey)
        || !ExportKeyBlob(**key, KeyBlobType::PublicKeyBlob, pair.publicKey))
        return base::Fail(WithOpenSslReason("OpenSSL cannot write the new key as key blobs"));
    return pair;
}

base::Result<int> KeyLength(const KeyBlob &blob)
{
    const KeyContent content = ReadKeyContent(blob);
    if (!content.key)
        return base::Fail("OpenSSL cannot read it as an RSA key");
    return content.bits;
}

} // namespace keys
