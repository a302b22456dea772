#include "KeyUse.h"

#include "Crypt_RSA.h"
#include "KeyContent.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace keys {

namespace {

const EVP_MD *Md(HashKind kind) { return kind == HashKind::Sha1 ? EVP_sha1() : EVP_sha256(); }

// The OpenSSL calls take a mutable key; none of them changes it.
EVP_PKEY *Mutable(const EVP_PKEY &key) { return const_cast<EVP_PKEY *>(&key); }

Bytes InOrder(Bytes bytes, ByteOrder order)
{
    if (order == ByteOrder::CryptoApi)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

PkeyCtxHolder ContextFor(const EVP_PKEY &key) { return PkeyCtxHolder(EVP_PKEY_CTX_new_from_pkey(nullptr, Mutable(key), nullptr)); }

bool SetPadding(EVP_PKEY_CTX *ctx, Padding padding)
{
    if (padding == Padding::Oaep)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
               && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0;
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
}

} // namespace

base::Result<PkeyHolder> KeyFromBlob(const KeyBlob &blob, bool needPrivate)
{
    return KeyFromContent(ReadKeyContent(blob), needPrivate);
}

base::Result<PkeyHolder> KeyFromContent(KeyContent content, bool needPrivate)
{
    if (content.kind == KeyKind::PrivateKey || (content.kind == KeyKind::PublicKey && !needPrivate))
        return std::move(content.key);
    if (content.kind == KeyKind::PublicKey)
        return base::Fail("a public key blob, not a private one");
    return base::Fail(DescribeContent(content));
}

DataHash::DataHash(HashKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new())
{
    failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), Md(kind), nullptr) != 1;
}

bool DataHash::Update(std::span<const std::uint8_t> data)
{
    failed_ = failed_ || EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1;
    return !failed_;
}

std::optional<Bytes> DataHash::Finish()
{
    const ErrorQueueGuard errors;
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (failed_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1)
        return std::nullopt;
    failed_ = true; // a context is finished only once
    digest.resize(length);
    return digest;
}

std::optional<Bytes> SignDigest(const EVP_PKEY &key, HashKind kind, std::span<const std::uint8_t> digest,
                                ByteOrder order, SignFailure *failure)
{
    const ErrorQueueGuard errors;
    const auto failed = [failure](SignFailure why) {
        if (failure)
            *failure = why;
        return std::optional<Bytes>();
    };
    if (failure)
        *failure = SignFailure::None;
    const PkeyCtxHolder ctx = ContextFor(key);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_CTX_set_signature_md(ctx.get(), Md(kind)) <= 0
        || EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0)
        return failed(SignFailure::OpenSsl);
    Bytes signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0)
        return failed(SignFailure::OpenSsl);
    signature.resize(length);
    if (!VerifyDigest(key, kind, digest, signature, ByteOrder::BigEndian))
        return failed(SignFailure::DoesNotVerify);
    return InOrder(std::move(signature), order);
}

bool VerifyDigest(const EVP_PKEY &key, HashKind kind, std::span<const std::uint8_t> digest,
                  std::span<const std::uint8_t> signature, ByteOrder order)
{
    const ErrorQueueGuard errors;
    const Bytes bigEndian = InOrder(Bytes(signature.begin(), signature.end()), order);
    const PkeyCtxHolder ctx = ContextFor(key);
    return ctx && EVP_PKEY_verify_init(ctx.get()) > 0
           && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0
           && EVP_PKEY_CTX_set_signature_md(ctx.get(), Md(kind)) > 0
           && EVP_PKEY_verify(ctx.get(), bigEndian.data(), bigEndian.size(), digest.data(), digest.size()) == 1;
}

std::size_t KeyBytes(const EVP_PKEY &key)
{
    const int bits = EVP_PKEY_get_bits(&key);
    return bits > 0 ? (static_cast<std::size_t>(bits) + 7) / 8 : 0;
}

std::size_t MaxPlaintext(const EVP_PKEY &key, Padding padding)
{
    // PKCS#1 v1.5 padding takes 11 bytes; OAEP 2 + twice the SHA-1 length.
    const std::size_t overhead = padding == Padding::Oaep ? 42 : 11;
    const std::size_t k = KeyBytes(key);
    return k > overhead ? k - overhead : 0;
}

std::optional<Bytes> EncryptBlock(const EVP_PKEY &key, Padding padding, std::span<const std::uint8_t> plain,
                                  ByteOrder order)
{
    const ErrorQueueGuard errors;
    if (plain.size() > MaxPlaintext(key, padding))
        return std::nullopt;
    const PkeyCtxHolder ctx = ContextFor(key);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !SetPadding(ctx.get(), padding)
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) <= 0)
        return std::nullopt;
    Bytes cipher(length);
    if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &length, plain.data(), plain.size()) <= 0)
        return std::nullopt;
    cipher.resize(length);
    return InOrder(std::move(cipher), order);
}

std::optional<SecretBytes> DecryptBlock(const EVP_PKEY &key, Padding padding, std::span<const std::uint8_t> cipher,
                                        ByteOrder order)
{
    const ErrorQueueGuard errors;
    if (cipher.size() != KeyBytes(key))
        return std::nullopt;
    const Bytes bigEndian = InOrder(Bytes(cipher.begin(), cipher.end()), order);
    const PkeyCtxHolder ctx = ContextFor(key);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !SetPadding(ctx.get(), padding))
        return std::nullopt;
    if (padding == Padding::Pkcs1) {
        // OpenSSL 3.2 and later would hand back random bytes for a bad
        // ciphertext; CryptDecrypt reports the failure, and so do we. 3.0
        // does not know the parameter and fails the same way anyway.
        unsigned int implicitRejection = 0;
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                                     OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX_set_params(ctx.get(), params);
    }
    std::size_t length = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bigEndian.data(), bigEndian.size()) <= 0)
        return std::nullopt;
    SecretBytes plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, bigEndian.data(), bigEndian.size()) <= 0)
        return std::nullopt;
    plain.resize(length);
    return plain;
}

} // namespace keys
