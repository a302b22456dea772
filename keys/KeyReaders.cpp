#include "KeyReaders.h"

// The one entry point: which format the bytes are, as the guard judges them,
// and then that format's reader (readers/).
#include "KeyContent.h"
#include "readers/FormatReaders.h"

#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

namespace keys {

using namespace readers;

namespace {

// The key of a JWK, an <RSAKeyValue> or an OpenSSH line, known by how its
// text begins; nothing for text that begins as none of them.
std::optional<base::Result<KeyRead>> ReadKeyText(std::span<const std::uint8_t> bytes)
{
    std::string_view text = Text(bytes);
    // The UTF-8 BOM Windows editors put first, which .NET's File.ReadAllText skips.
    if (StartsWith(text, "\xef\xbb\xbf"))
        text.remove_prefix(3);
    text = Trimmed(text);
    if (StartsWith(text, "{"))
        return ReadJwk(text);
    if (StartsWith(text, "<"))
        return ReadRsaKeyValue(text);
    for (const std::string_view type : {"ssh-", "ecdsa-", "sk-"})
        if (StartsWith(text, type))
            return ReadOpenSshLine(text);
    return std::nullopt;
}

// A file of UTF-16 text, as its UTF-8 `text`: only the text formats, as the
// guard judges the file (`kind`).
base::Result<KeyRead> ReadUtf16Text(std::span<const std::uint8_t> text, KeyKind kind, Asker &asker)
{
    switch (kind) {
    case KeyKind::PemPrivateKey:
    case KeyKind::PemPublicKey:
        return ReadPemOrDer(text, asker);
    case KeyKind::JwkPrivateKey:
    case KeyKind::XmlPrivateKey:
    case KeyKind::NotAKey:
        break;
    default:
        // The formats of other tools, named as such.
        return base::Fail("it is " + DescribeContent(ReadKeyContent(text)));
    }
    if (std::optional<base::Result<KeyRead>> read = ReadKeyText(text))
        return std::move(*read);
    return base::Fail(NotAnyKey, base::Code::NotAnyKey);
}

} // namespace

base::Result<KeyRead> ReadAnyKey(std::span<const std::uint8_t> bytes, const PassphraseSource &passphrase,
                                 bool passphraseGiven)
{
    const ErrorQueueGuard errors;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return base::Fail("too large to be a key");
    Asker asker(passphrase);
    if (const std::optional<SecretBytes> text = Utf8OfUtf16Text(bytes))
        return ReadUtf16Text(*text, ReadKeyContent(bytes).kind, asker);
    KeyContent content = ReadKeyContent(bytes);
    switch (content.kind) {
    case KeyKind::Nothing:
        return base::Fail("it is empty");
    case KeyKind::PublicKey:
    case KeyKind::PrivateKey:
        return ReadKeyBlob(bytes, std::move(content));
    case KeyKind::PvkPrivateKey:
        return ReadPvk(bytes, asker);
    case KeyKind::PemPrivateKey:
    case KeyKind::PemPublicKey:
        return ReadPemOrDer(bytes, asker);
    case KeyKind::JwkPrivateKey:
    case KeyKind::XmlPrivateKey:
    case KeyKind::Pkcs12Store:
    case KeyKind::DerPrivateKey:
    case KeyKind::NotAKey:
        break;
    default:
        // Damaged blobs and the formats of other tools, named as such.
        return base::Fail("it is " + DescribeContent(content));
    }
    if (std::optional<base::Result<KeyRead>> read = ReadKeyText(bytes))
        return std::move(*read);
    if (std::optional<base::Result<KeyRead>> read = ReadStrongNameFile(bytes))
        return std::move(*read);
    if (std::optional<base::Result<KeyRead>> read = ReadPkcs12File(bytes, asker, passphraseGiven))
        return std::move(*read);
    // OpenSSL's decoders also take blobs and PVK files whose headers ours
    // refuse: only PEM (known by its labels above) and DER go to them.
    if (bytes.front() != 0x30)
        return base::Fail(NotAnyKey, base::Code::NotAnyKey);
    base::Result<KeyRead> read = ReadPemOrDer(bytes, asker);
    // Every file a private key is read from is one the guard keeps.
    if (read && read->isPrivate && !HoldsPrivateKey(content.kind))
        return base::Fail("it holds a private key in a form not known here");
    return read;
}

bool MayAskPassphrase(std::span<const std::uint8_t> bytes)
{
    const std::optional<SecretBytes> utf16 = Utf8OfUtf16Text(bytes);
    const std::span<const std::uint8_t> read = utf16 ? std::span<const std::uint8_t>(*utf16) : bytes;
    const std::string_view text = Text(read);
    switch (ReadKeyContent(bytes).kind) {
    case KeyKind::PemPrivateKey:
        return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos
               || text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    case KeyKind::DerPrivateKey: {
        const unsigned char *at = bytes.data();
        const long length = static_cast<long>(std::min<std::size_t>(bytes.size(), LONG_MAX));
        const X509SigHolder sig(d2i_X509_SIG(nullptr, &at, length));
        return sig != nullptr;
    }
    case KeyKind::PvkPrivateKey:
        return IsEncryptedPvk(bytes);
    case KeyKind::Pkcs12Store:
        return true;
    default:
        return false;
    }
}

base::Result<KeyBlob> PublicBlobOfAnyKey(std::span<const std::uint8_t> bytes, const PassphraseSource &passphrase)
{
    base::Result<KeyRead> read = ReadAnyKey(bytes, passphrase);
    if (!read)
        return base::Fail(read.reason(), read.code());
    return std::move(read->publicBlob);
}

} // namespace keys
