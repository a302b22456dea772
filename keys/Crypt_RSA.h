#pragma once

#include "KeyBlob.h"
#include "KeyContent.h"
#include "Result.h"

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace keys {

// CryptoAPI blob type identifiers (the first byte of a stored blob).
enum class KeyBlobType : std::uint8_t {
    PublicKeyBlob = 0x06,  // PUBLICKEYBLOB
    PrivateKeyBlob = 0x07, // PRIVATEKEYBLOB
};

// Key-size flag word: the key length in bits sits in the upper 16 bits.
constexpr std::uint32_t KeySizeFlagWord(std::uint32_t bits) { return bits << 16; }
constexpr std::uint32_t KeyBitsFromFlagWord(std::uint32_t flags) { return flags >> 16; }

// The sizes the window offers: 512, 1024 and 2048 bits, in this order.
inline constexpr std::array<std::uint32_t, 3> KeySizeFlags{0x02000000, 0x04000000, 0x08000000};

// The same sizes in bits.
constexpr std::array<unsigned, KeySizeFlags.size()> WindowKeySizes()
{
    std::array<unsigned, KeySizeFlags.size()> sizes{};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = KeyBitsFromFlagWord(KeySizeFlags[i]);
    return sizes;
}

// Creates a new RSA key-exchange pair of the size in `sizeFlags` and exports it.
// All or nothing: on success both outputs hold the new blobs; on failure both
// keep what they held.
bool GenerateKeyPair(KeyBlob &privateKey, KeyBlob &publicKey, std::uint32_t sizeFlags);

struct GeneratedPair {
    KeyBlob privateKey;
    KeyBlob publicKey;
};

// The same pair, or why the system's provider made none, with the provider's
// own reason (OpenSSL's error queue, CryptoAPI's GetLastError): "CryptoAPI's
// RSA provider cannot make the key (WHY)". GenerateKeyPair is this, told as a bool.
base::Result<GeneratedPair> GenerateKeyPairOrReason(std::uint32_t sizeFlags);

// Why no pair of `bits` bits is made, for a size GeneratedKeyBits refuses:
// the one sentence both providers give.
std::string NoPairOfSize(unsigned bits);

// Exports `key` as one blob type. `output` is changed only once the blob has
// been produced in full.
bool ExportKeyBlob(const EVP_PKEY &key, KeyBlobType type, KeyBlob &output);

// Key length in bits of a stored public or private RSA blob, as the system's
// provider reads it; or why it could not ("CryptoAPI's RSA provider cannot be
// loaded"), which a caller reports as the failure it is.
base::Result<int> KeyLength(const KeyBlob &blob);

// The same, 0 when the blob does not import: "could not read", never a size.
int GetKeyLength(const KeyBlob &blob);

struct KeyBlobInfo {
    KeyBlobType type;
    int bits;
    // SHA-256 of the public key's DER SubjectPublicKeyInfo, in lower-case hex:
    // the same for a private blob and the public blob of its pair.
    std::string fingerprint;
};

// What a stored blob holds, when it imports as an RSA key.
std::optional<KeyBlobInfo> InspectKeyBlob(const KeyBlob &blob);
// The same for a blob already read.
std::optional<KeyBlobInfo> InspectKeyBlob(const KeyContent &content);

// The public key blob of a private key blob; nothing when it does not import.
std::optional<KeyBlob> PublicKeyBlobOf(const KeyBlob &privateBlob);

// Two capital letters a byte, 'A' plus the high nibble then 'A' plus the low one.
std::string BytesToLetterHex(const KeyBlob &blob);

} // namespace keys
