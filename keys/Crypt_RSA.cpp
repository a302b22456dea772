/*
 * Turns OpenSSL keys into stored RSA blobs and reports on stored ones. Inspection and extraction
 * of the public half parse the blob with ReadKeyContent and work on the EVP_PKEY it yields, while
 * the length comes from KeyLength. Failures come back as false, 0 or nullopt, without the reason.
 * No state is kept between calls.
 */
#include "Crypt_RSA.h"

#include "KeyContent.h"
#include "KeySizes.h"
#include "OpenSslHolders.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>

namespace keys {

bool ExportKeyBlob(const EVP_PKEY &key, KeyBlobType type, KeyBlob &output)
{
    BioHolder bio(BIO_new(BIO_s_mem()));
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
    // The bytes still belong to the BIO, so they are copied out before it is freed on return.
    output.assign(data, data + size);
    return true;
}

std::string NoPairOfSize(unsigned bits)
{
    return "a key pair of " + std::to_string(bits) + " bits is not made: a pair has " + std::to_string(MinKeyBits)
           + " to " + std::to_string(MaxKeyBits) + " bits, a multiple of 16";
}

bool GenerateKeyPair(KeyBlob &privateKey, KeyBlob &publicKey, std::uint32_t sizeFlags)
{
    base::Result<GeneratedPair> pair = GenerateKeyPairOrReason(sizeFlags);
    if (!pair)
        return false;
    privateKey = std::move(pair->privateKey);
    publicKey = std::move(pair->publicKey);
    return true;
}

int GetKeyLength(const KeyBlob &blob)
{
    const base::Result<int> bits = KeyLength(blob);
    return bits ? *bits : 0;
}

std::optional<KeyBlobInfo> InspectKeyBlob(const KeyBlob &blob) { return InspectKeyBlob(ReadKeyContent(blob)); }

std::optional<KeyBlobInfo> InspectKeyBlob(const KeyContent &content)
{
    const ErrorQueueGuard errors;
    if (!content.key)
        return std::nullopt;
    unsigned char *der = nullptr;
    const int derLength = i2d_PUBKEY(content.key.get(), &der);
    // i2d_PUBKEY allocated this buffer because it was given a null pointer; the holder frees it on
    // every return below.
    const OpenSslBytes derHolder(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (derLength <= 0
        || EVP_Digest(der, static_cast<std::size_t>(derLength), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    // Two outcomes suffice: ReadKeyContent sets a key only for the kinds PrivateKey and PublicKey,
    // and damaged blobs left above.
    const KeyBlobType type = content.kind == KeyKind::PrivateKey ? KeyBlobType::PrivateKeyBlob : KeyBlobType::PublicKeyBlob;
    KeyBlobInfo info{type, content.bits, {}};
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < digestLength; ++i) {
        // High nibble first, so the byte 0xA7 adds "a7".
        info.fingerprint += hex[digest[i] >> 4];
        info.fingerprint += hex[digest[i] & 0x0F];
    }
    return info;
}

std::optional<KeyBlob> PublicKeyBlobOf(const KeyBlob &privateBlob)
{
    const ErrorQueueGuard errors;
    const KeyContent content = ReadKeyContent(privateBlob);
    KeyBlob publicBlob;
    // The kind is tested first because only a sound private blob is sure to have a key to
    // dereference; a damaged one has none.
    if (content.kind != KeyKind::PrivateKey || !ExportKeyBlob(*content.key, KeyBlobType::PublicKeyBlob, publicBlob))
        return std::nullopt;
    return publicBlob;
}

std::string BytesToLetterHex(const KeyBlob &blob)
{
    std::string text;
    text.reserve(blob.size() * 2);
    for (const std::uint8_t byte : blob) {
        // For example 0x3F becomes "DP": 'A' + 3, then 'A' + 15.
        text += static_cast<char>('A' + (byte >> 4));
        text += static_cast<char>('A' + (byte & 0x0F));
    }
    return text;
}

} // namespace keys
