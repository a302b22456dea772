// PEM and DER (SubjectPublicKeyInfo, PKCS#1, PKCS#8 plain and encrypted),
// through OpenSSL's decoders: the reader, and the guard's recognisers of them.
#include "readers/FormatReaders.h"

#include "KeyConvert.h"

#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace keys::readers {

namespace {

using P8InfoHolder = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;

std::string PemOrDerName(std::span<const std::uint8_t> bytes, bool isPrivate)
{
    const std::string_view text = Text(bytes);
    const auto label = [&](std::string_view name) {
        return text.find("-----BEGIN " + std::string(name) + "-----") != std::string_view::npos;
    };
    if (isPrivate) {
        if (label("ENCRYPTED PRIVATE KEY"))
            return "an encrypted PKCS#8 private key in PEM";
        if (label("RSA PRIVATE KEY"))
            return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos
                       ? "an encrypted PKCS#1 private key in PEM"
                       : "a PKCS#1 private key in PEM";
        if (label("PRIVATE KEY"))
            return "a PKCS#8 private key in PEM";
        const unsigned char *at = bytes.data();
        if (const X509SigHolder sig(d2i_X509_SIG(nullptr, &at, static_cast<long>(bytes.size()))); sig)
            return "an encrypted PKCS#8 private key in DER";
        at = bytes.data();
        if (const P8InfoHolder info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(bytes.size()))); info)
            return "a PKCS#8 private key in DER";
        return "a PKCS#1 private key in DER";
    }
    if (label("RSA PUBLIC KEY"))
        return "a PKCS#1 public key in PEM";
    if (label("PUBLIC KEY"))
        return "a SubjectPublicKeyInfo public key in PEM";
    const unsigned char *at = bytes.data();
    if (const PkeyHolder spki(d2i_PUBKEY(nullptr, &at, static_cast<long>(bytes.size()))); spki)
        return "a SubjectPublicKeyInfo public key in DER";
    return "a PKCS#1 public key in DER";
}

} // namespace

base::Result<KeyRead> ReadPemOrDer(std::span<const std::uint8_t> bytes, Asker &asker)
{
    const PublicImportResult publicKey = ImportPublicKey(bytes);
    if (publicKey.decoded && !publicKey.blob)
        return base::Fail(publicKey.blob.reason());
    if (publicKey.blob) {
        KeyContent content = ReadKeyContent(*publicKey.blob);
        KeyRead read;
        read.format = PemOrDerName(bytes, false);
        read.publicBlob = *publicKey.blob;
        read.key = std::move(content.key);
        return read;
    }
    const PrivateImportResult imported = DecodePrivateKey(bytes, [&asker]() -> std::optional<SecretString> {
        const SecretString *given = asker.Get();
        return given ? std::optional<SecretString>(*given) : std::nullopt;
    });
    const base::Result<ImportedPair> &pair = imported.pair;
    if (!pair)
        return imported.decoded ? base::Fail(pair.reason()) : base::Fail(NotAnyKey, base::Code::NotAnyKey);
    KeyContent content = ReadKeyContent(pair->privateBlob);
    KeyRead read;
    read.isPrivate = true;
    read.format = PemOrDerName(bytes, true);
    read.publicBlob = pair->publicBlob;
    read.privateBlob = pair->privateBlob;
    read.key = std::move(content.key);
    return read;
}

// An encrypted PKCS#8 key in DER: an X509_SIG, filling the bytes.
bool IsDerEncryptedPkcs8(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes[0] != 0x30 || bytes.size() > static_cast<std::size_t>(LONG_MAX))
        return false;
    const unsigned char *in = bytes.data();
    const X509SigHolder encrypted(d2i_X509_SIG(nullptr, &in, static_cast<long>(bytes.size())));
    return encrypted != nullptr && in == bytes.data() + bytes.size();
}

bool IsDerPrivateKey(std::span<const std::uint8_t> bytes)
{
    // DER starts with a SEQUENCE.
    if (bytes.empty() || bytes[0] != 0x30 || bytes.size() > static_cast<std::size_t>(LONG_MAX))
        return false;
    const unsigned char *in = bytes.data();
    const PkeyHolder key(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(bytes.size())));
    return key || IsDerEncryptedPkcs8(bytes);
}

// The labels of every PEM block in the file, in order: a private key may
// follow a certificate, parameters, a public key or lines of comment.
std::vector<std::string> PemLabels(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    constexpr std::string_view begin = "-----BEGIN ";
    std::vector<std::string> labels;
    for (auto at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + begin.size())) {
        const auto end = text.find("-----", at + begin.size());
        if (end == std::string_view::npos)
            break;
        labels.emplace_back(text.substr(at + begin.size(), end - at - begin.size()));
    }
    return labels;
}

} // namespace keys::readers

namespace keys {

bool IsEncryptedPkcs8(std::span<const std::uint8_t> bytes)
{
    const ErrorQueueGuard errors;
    std::vector<std::string> privateLabels = readers::PemLabels(bytes);
    std::erase_if(privateLabels, [](const std::string &label) { return !label.ends_with("PRIVATE KEY"); });
    if (!privateLabels.empty())
        return std::all_of(privateLabels.begin(), privateLabels.end(),
                           [](const std::string &label) { return label == "ENCRYPTED PRIVATE KEY"; });
    return readers::IsDerEncryptedPkcs8(bytes);
}

} // namespace keys
