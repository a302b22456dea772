// The PVK file of the Windows SDK's tools, plain or encrypted: the reader,
// and the guard's recogniser.
#include "readers/FormatReaders.h"

#include "LegacyProvider.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>

namespace keys::readers {

namespace {

using CipherHolder = std::unique_ptr<EVP_CIPHER, OpenSslDeleter<EVP_CIPHER_free>>;
using CipherCtxHolder = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;
using MdHolder = std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD_free>>;

// The PVK file: magic, a reserved word, the key's use, whether it is
// encrypted, the salt's and the blob's lengths, the salt, then the blob.
constexpr std::size_t PvkHeaderSize = 24;
// The blob's BLOBHEADER stays in the clear; the rest is RC4 with the first 16
// bytes of SHA-1(salt, passphrase), or with 5 of them in the export-weakened
// form some old tools wrote.
constexpr std::size_t PvkClearBytes = 8;

// The blob of an encrypted PVK, decrypted, or nothing when neither key gives
// a private key blob. The decryption runs here rather than in OpenSSL's
// b2i_PVK_bio_ex, whose 3.0 releases fetch RC4 from the default context alone.
std::optional<KeyBlob> DecryptPvk(std::span<const std::uint8_t> bytes, const SecretString &passphrase,
                                  OSSL_LIB_CTX *legacy)
{
    const std::size_t saltLength = Word(bytes, 16);
    const auto salt = bytes.subspan(PvkHeaderSize, saltLength);
    const auto blob = bytes.subspan(PvkHeaderSize + saltLength);
    if (blob.size() <= PvkClearBytes + 4 || blob.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const MdHolder sha1(EVP_MD_fetch(legacy, "SHA1", nullptr));
    const CipherHolder rc4(EVP_CIPHER_fetch(legacy, "RC4", nullptr));
    const MdCtxHolder hash(EVP_MD_CTX_new());
    SecretBytes key(EVP_MAX_MD_SIZE);
    unsigned keyLength = 0;
    if (!sha1 || !rc4 || !hash || EVP_DigestInit_ex(hash.get(), sha1.get(), nullptr) != 1
        || EVP_DigestUpdate(hash.get(), salt.data(), salt.size()) != 1
        || EVP_DigestUpdate(hash.get(), passphrase.data(), passphrase.size()) != 1
        || EVP_DigestFinal_ex(hash.get(), key.data(), &keyLength) != 1 || keyLength < 16)
        return std::nullopt;
    key.resize(16);
    for (const bool weak : {false, true}) {
        if (weak)
            std::fill(key.begin() + 5, key.end(), 0);
        KeyBlob plain(blob.begin(), blob.end());
        const CipherCtxHolder cipher(EVP_CIPHER_CTX_new());
        int length = 0;
        const auto encrypted = blob.subspan(PvkClearBytes);
        if (!cipher || EVP_DecryptInit_ex2(cipher.get(), rc4.get(), key.data(), nullptr, nullptr) != 1
            || EVP_DecryptUpdate(cipher.get(), plain.data() + PvkClearBytes, &length, encrypted.data(),
                                 static_cast<int>(encrypted.size())) != 1
            || static_cast<std::size_t>(length) != encrypted.size())
            return std::nullopt;
        // "RSA2": the RSAPUBKEY magic right after the header.
        if (Word(plain, PvkClearBytes) == 0x32415352)
            return plain;
    }
    return std::nullopt;
}

} // namespace

base::Result<KeyRead> ReadPvk(std::span<const std::uint8_t> bytes, Asker &asker)
{
    const ErrorQueueGuard errors;
    if (!IsEncryptedPvk(bytes)) {
        const BioHolder bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        // No passphrase for a plain key; OpenSSL's own prompt is never reached.
        const auto none = [](char *, int, int, void *) { return -1; };
        const PkeyHolder key(bio ? b2i_PVK_bio_ex(bio.get(), none, nullptr, nullptr, nullptr) : nullptr);
        if (!key)
            return base::Fail("the PVK file is damaged");
        return FromKey(*key, true, "a PVK private key");
    }
    // Its RC4 is in OpenSSL 3's legacy provider, loaded for this file alone.
    const LegacyContext legacy;
    if (!legacy.get())
        return base::Fail(NoLegacyProvider);
    const SecretString *passphrase = asker.Get();
    if (!passphrase)
        return base::Fail(NoOneToAsk);
    const std::optional<KeyBlob> blob = DecryptPvk(bytes, *passphrase, legacy.get());
    if (!blob)
        return base::Fail("the passphrase is wrong or the encrypted key is damaged");
    KeyContent content = ReadKeyContent(*blob);
    if (content.kind != KeyKind::PrivateKey)
        return base::Fail("its decrypted key is " + DescribeContent(content));
    return FromKey(*content.key, true, "an encrypted PVK private key");
}

// The PVK file: magic, a reserved word, the key's use, whether it is
// encrypted, the salt's and the blob's lengths, then exactly those bytes.
bool IsPvk(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < PvkHeaderSize || Word(bytes, 0) != 0xB0B5F11E || Word(bytes, 4) != 0)
        return false;
    const std::uint32_t use = Word(bytes, 8), encrypted = Word(bytes, 12);
    const std::uint64_t saltLength = Word(bytes, 16), blobLength = Word(bytes, 20);
    return (use == 1 || use == 2) && encrypted <= 1 && PvkHeaderSize + saltLength + blobLength == bytes.size();
}

} // namespace keys::readers

namespace keys {

bool IsEncryptedPvk(std::span<const std::uint8_t> bytes) { return readers::IsPvk(bytes) && readers::Word(bytes, 12) == 1; }

} // namespace keys
