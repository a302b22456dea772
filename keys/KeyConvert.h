#pragma once

// Converting between the CryptoAPI blobs and the PEM/DER formats of the rest of
// the toolchain, through OpenSSL's encoders and decoders.

#include "KeyBlob.h"
#include "KeyUse.h"
#include "Result.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace keys {

enum class KeyFormat { Pem, Der };

// The public key as SubjectPublicKeyInfo. (Wiped like the private one, so
// that a caller can take either.)
std::optional<SecretBytes> ExportPublicKey(const EVP_PKEY &key, KeyFormat format);

// The private key as unencrypted PKCS#8 PrivateKeyInfo.
std::optional<SecretBytes> ExportPrivateKey(const EVP_PKEY &key, KeyFormat format);

// Asked only for an encrypted key; nothing means there is no one to ask.
using PassphraseSource = std::function<std::optional<SecretString>()>;

struct ImportedPair {
    KeyBlob publicBlob;
    KeyBlob privateBlob;
};

// The blob pair of an RSA private key read from any format, or the reason a
// CryptoAPI provider could not import it: what every command will ask of the
// key files, asked before they are written.
base::Result<ImportedPair> BlobsOfPrivateKey(const EVP_PKEY &key);
// The public key blob of an RSA key read from any format, or why there is none.
base::Result<KeyBlob> BlobOfPublicKey(const EVP_PKEY &key);

// An RSA private key in PEM or DER, PKCS#1 or PKCS#8, encrypted or not, as
// the blob pair, or the reason a CryptoAPI provider could not import it.
base::Result<ImportedPair> ImportPrivateKey(std::span<const std::uint8_t> encoded, const PassphraseSource &passphrase);

struct PrivateImportResult {
    bool decoded;                    // false only for bytes that are no private key in PEM or DER at all
    base::Result<ImportedPair> pair; // or why there is none, in a few words
};

// ImportPrivateKey, saying beside its reason whether the bytes were a key of
// these formats, so that a reader of other formats need not compare reasons.
PrivateImportResult DecodePrivateKey(std::span<const std::uint8_t> encoded, const PassphraseSource &passphrase);

struct PublicImportResult {
    bool decoded;                // a public key was found, whether or not it could be taken
    base::Result<KeyBlob> blob; // or why there is none, in a few words
};

// An RSA public key in PEM or DER, SubjectPublicKeyInfo or PKCS#1
// RSAPublicKey, as a public key blob, or the reason a CryptoAPI provider
// could not import it. A private key is not a public key here.
PublicImportResult ImportPublicKey(std::span<const std::uint8_t> encoded);

// OpenSSH keeps keys in formats of its own, which ssh-keygen converts.
enum class OpenSshKey { None, PrivateKey, PublicKey };
OpenSshKey OpenSshKeyKind(std::span<const std::uint8_t> encoded);

// One number of a key by OpenSSL's name for it, read through a buffer that is
// wiped (EVP_PKEY_get_bn_param leaves a copy of a private number in its stack
// buffer); nothing when the key has none.
BignumHolder KeyNumber(const EVP_PKEY &key, const char *name);

struct PublicNumbers {
    std::string exponent;    // decimal
    std::string exponentHex; // upper-case hex
    std::string modulusHex;  // upper-case hex, as `openssl rsa -modulus` prints it
};

// The public exponent and modulus of a stored public or private blob.
std::optional<PublicNumbers> PublicNumbersOf(const KeyBlob &blob);
// The same for a key already read.
std::optional<PublicNumbers> PublicNumbersOf(const EVP_PKEY &key);

} // namespace keys
