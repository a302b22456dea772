#pragma once

// Signing, verifying, encrypting and decrypting with a key from a stored blob,
// as a CryptoAPI provider does it, through OpenSSL's EVP calls.

#include "KeyBlob.h"
#include "KeyContent.h"
#include "OpenSslHolders.h"
#include "Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keys {

using Bytes = std::vector<std::uint8_t>;

// The RSA key in a stored blob: from a PRIVATEKEYBLOB when `needPrivate`, from
// either blob type otherwise; or why not, in a few words.
base::Result<PkeyHolder> KeyFromBlob(const KeyBlob &blob, bool needPrivate);
// The same for a blob already read.
base::Result<PkeyHolder> KeyFromContent(KeyContent content, bool needPrivate);

// CryptoAPI stores signatures and ciphertexts least significant byte first;
// OpenSSL, .NET and the rest of the world use the big-endian order.
enum class ByteOrder { CryptoApi, BigEndian };

enum class HashKind { Sha256, Sha1 };

// Hashes data as it arrives, for a signature over all of it.
class DataHash {
public:
    explicit DataHash(HashKind kind);
    bool Update(std::span<const std::uint8_t> data);
    // The digest; nothing when OpenSSL failed at any step.
    std::optional<Bytes> Finish();
    HashKind kind() const { return kind_; }

private:
    HashKind kind_;
    MdCtxHolder ctx_;
    bool failed_ = false;
};

// Why SignDigest handed back nothing.
enum class SignFailure { None, OpenSsl, DoesNotVerify };

// RSA PKCS#1 v1.5 signature of a digest made with `kind`, in `order`, checked
// against the key's public half first: a private key damaged in both its CRT
// values and its private exponent signs without an error, and a signature that
// does not verify is never handed out.
std::optional<Bytes> SignDigest(const EVP_PKEY &key, HashKind kind, std::span<const std::uint8_t> digest,
                                ByteOrder order, SignFailure *failure = nullptr);

// True when `signature` (in `order`) is the key's PKCS#1 v1.5 signature of `digest`.
bool VerifyDigest(const EVP_PKEY &key, HashKind kind, std::span<const std::uint8_t> digest,
                  std::span<const std::uint8_t> signature, ByteOrder order);

// PKCS#1 v1.5 is CryptEncrypt's default; OAEP with SHA-1 and MGF1-SHA-1 is its CRYPT_OAEP.
enum class Padding { Pkcs1, Oaep };

// Key size in bytes (the length of every signature and ciphertext).
std::size_t KeyBytes(const EVP_PKEY &key);

// The longest plaintext one encryption can take: k-11 bytes, k-42 with OAEP.
std::size_t MaxPlaintext(const EVP_PKEY &key, Padding padding);

// One RSA encryption of at most MaxPlaintext bytes, in `order`.
std::optional<Bytes> EncryptBlock(const EVP_PKEY &key, Padding padding, std::span<const std::uint8_t> plain,
                                  ByteOrder order);

// Decrypts one ciphertext in `order`; nothing when it does not decrypt.
std::optional<SecretBytes> DecryptBlock(const EVP_PKEY &key, Padding padding, std::span<const std::uint8_t> cipher,
                                        ByteOrder order);

} // namespace keys
