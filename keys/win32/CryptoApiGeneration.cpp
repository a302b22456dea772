#include "Crypt_RSA.h"

#include "CryptoApiHandles.h"
#include "KeyContent.h"
#include "KeySizes.h"
#include "SystemErrorText.h"

#include <string>
#include <utility>

// The key pair made by the system's own provider, CryptoAPI, as the blob
// layout's home: the blobs are exported by CryptGenKey's provider and then
// read back by the same soundness check as any key file.

namespace keys {

namespace {

using win32::KeyHandle;
using win32::ProviderContext;

// What failed, and the provider's reason: GetLastError() at once, before any
// other call can replace it.
base::Failure ProviderFailure(const std::string &what)
{
    const DWORD error = ::GetLastError();
    return base::Fail(error ? what + " (" + base::Win32ErrorText(error) + ")" : what);
}

// The two-call export: the size first, then the blob.
base::Result<KeyBlob> ExportFromProvider(const KeyHandle &key, DWORD blobType)
{
    const std::string what = std::string("CryptoAPI's RSA provider cannot export the new ")
                             + (blobType == PRIVATEKEYBLOB ? "private" : "public") + " key";
    DWORD size = 0;
    if (!::CryptExportKey(key.get(), 0, blobType, 0, nullptr, &size))
        return ProviderFailure(what);
    if (size == 0)
        return base::Fail(what);
    KeyBlob blob(size);
    if (!::CryptExportKey(key.get(), 0, blobType, 0, blob.data(), &size))
        return ProviderFailure(what);
    if (size > blob.size())
        return base::Fail(what);
    blob.resize(size);
    return blob;
}

// What the provider exported is what a key file of ours may hold: a sound
// private key of the size asked for, and its own public half.
bool SoundPair(const KeyBlob &privateBlob, const KeyBlob &publicBlob, unsigned bits)
{
    const KeyContent privateContent = ReadKeyContent(privateBlob);
    const KeyContent publicContent = ReadKeyContent(publicBlob);
    if (privateContent.kind != KeyKind::PrivateKey || publicContent.kind != KeyKind::PublicKey
        || privateContent.bits != static_cast<int>(bits) || publicContent.bits != static_cast<int>(bits))
        return false;
    const std::optional<KeyBlob> ownPublic = PublicKeyBlobOf(privateBlob);
    return ownPublic && *ownPublic == publicBlob;
}

} // namespace

base::Result<GeneratedPair> GenerateKeyPairOrReason(std::uint32_t sizeFlags)
{
    const unsigned bits = KeyBitsFromFlagWord(sizeFlags);
    if (!GeneratedKeyBits(bits))
        return base::Fail(NoPairOfSize(bits));
    const ProviderContext context(PROV_RSA_FULL);
    if (!context)
        return ProviderFailure("CryptoAPI's RSA provider cannot be loaded");
    KeyHandle key;
    if (!::CryptGenKey(context.get(), AT_KEYEXCHANGE, KeySizeFlagWord(bits) | CRYPT_EXPORTABLE, key.out()))
        return ProviderFailure("CryptoAPI's RSA provider cannot make the key");
    base::Result<KeyBlob> newPrivate = ExportFromProvider(key, PRIVATEKEYBLOB);
    if (!newPrivate)
        return base::Fail(newPrivate.reason());
    base::Result<KeyBlob> newPublic = ExportFromProvider(key, PUBLICKEYBLOB);
    if (!newPublic)
        return base::Fail(newPublic.reason());
    if (!SoundPair(*newPrivate, *newPublic, bits))
        return base::Fail("the pair CryptoAPI's RSA provider made is not a sound pair of " + std::to_string(bits)
                          + " bits");
    return GeneratedPair{std::move(*newPrivate), std::move(*newPublic)};
}

base::Result<int> KeyLength(const KeyBlob &blob)
{
    // A blob the soundness check refuses has no length here either, whatever
    // the provider would make of it.
    if (!ReadKeyContent(blob).key)
        return base::Fail("OpenSSL cannot read it as an RSA key");
    const ProviderContext context(PROV_RSA_FULL);
    if (!context)
        return base::Fail("CryptoAPI's RSA provider cannot be loaded");
    KeyHandle key;
    if (!::CryptImportKey(context.get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key.out()))
        return base::Fail("CryptoAPI's RSA provider cannot import it");
    DWORD length = 0;
    DWORD size = sizeof(length);
    if (!::CryptGetKeyParam(key.get(), KP_KEYLEN, reinterpret_cast<BYTE *>(&length), &size, 0)
        || size != sizeof(length) || length == 0)
        return base::Fail("CryptoAPI's RSA provider cannot tell its length");
    return static_cast<int>(length);
}

} // namespace keys
