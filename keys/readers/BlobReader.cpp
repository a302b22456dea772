// Key blobs as they stand, the blobs of `sn -k` (.snk) and the public key
// file of `sn -p`.
#include "readers/FormatReaders.h"

#include "Crypt_RSA.h"
#include "KeyConvert.h"

namespace keys::readers {

namespace {

constexpr std::uint32_t CalgSha1 = 0x8004;

base::Result<KeyRead> FromBlob(std::span<const std::uint8_t> bytes, KeyContent content, std::string format)
{
    const bool isPrivate = content.kind == KeyKind::PrivateKey;
    if (Word(bytes, 4) == CalgRsaSignature) {
        base::Result<KeyRead> read = FromKey(*content.key, isPrivate, std::move(format));
        if (read)
            read->signatureAlgorithm = true;
        return read;
    }
    KeyRead read;
    read.isPrivate = isPrivate;
    read.isBlob = true;
    read.format = std::move(format);
    (isPrivate ? read.privateBlob : read.publicBlob).assign(bytes.begin(), bytes.end());
    if (isPrivate) {
        const std::optional<KeyBlob> publicBlob = PublicKeyBlobOf(read.privateBlob);
        if (!publicBlob)
            return base::Fail("OpenSSL could not write its public key blob");
        read.publicBlob = *publicBlob;
    }
    read.key = std::move(content.key);
    return read;
}

// The public key file `sn -p` writes: the signature and hash algorithm ids,
// the blob's length, then a PUBLICKEYBLOB.
bool IsStrongNamePublicKey(std::span<const std::uint8_t> bytes)
{
    return bytes.size() > 12 && Word(bytes, 8) == bytes.size() - 12 && Word(bytes, 0) == CalgRsaSignature
           && Word(bytes, 4) == CalgSha1 && bytes[12] == 0x06;
}

} // namespace

base::Result<KeyRead> ReadKeyBlob(std::span<const std::uint8_t> bytes, KeyContent content)
{
    if (content.kind == KeyKind::PublicKey)
        return FromBlob(bytes, std::move(content), Word(bytes, 4) == CalgRsaSignature
                                                       ? "a public key blob with CALG_RSA_SIGN"
                                                       : "a public key blob");
    return FromBlob(bytes, std::move(content), Word(bytes, 4) == CalgRsaSignature
                                                   ? "a private key blob with CALG_RSA_SIGN (a .snk)"
                                                   : "a private key blob");
}

std::optional<base::Result<KeyRead>> ReadStrongNameFile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() == 16 && Word(bytes, 0) == 0 && Word(bytes, 4) == 0 && Word(bytes, 8) == 4 && Word(bytes, 12) == 0)
        return base::Fail("it is the ECMA standard public key of .NET, which stands for no RSA key");
    if (!IsStrongNamePublicKey(bytes))
        return std::nullopt;
    const auto blob = bytes.subspan(12);
    KeyContent inner = ReadKeyContent(blob);
    if (inner.kind != KeyKind::PublicKey)
        return base::Fail("it is a strong-name public key file whose key blob is " + DescribeContent(inner));
    base::Result<KeyRead> read = FromKey(*inner.key, false, "a strong-name public key file (sn -p)");
    if (read)
        read->signatureAlgorithm = true;
    return read;
}

} // namespace keys::readers
