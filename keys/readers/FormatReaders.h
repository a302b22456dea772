#pragma once

// What the readers of the formats share behind ReadAnyKey, and each format's
// reader and the recogniser the guard asks (ReadKeyContent) side by side.
// Private to tarvelin_keys: the rest of the program reads keys through
// KeyReaders.h and judges them through KeyContent.h.

#include "KeyContent.h"
#include "KeyReaders.h"
#include "KeySizes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keys::readers {

// The longest integer of a key: a modulus or private exponent of the largest key.
inline constexpr std::size_t MaxNumberBytes = MaxKeyBits / 8;
inline constexpr std::uint32_t CalgRsaSignature = 0x2400;

inline constexpr const char *NoLegacyProvider =
    "OpenSSL's legacy provider, which this file's cipher needs, cannot be loaded";
inline constexpr const char *NoOneToAsk = "the key is encrypted and there is no terminal to ask for its passphrase";

inline std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16)
           | (std::uint32_t{bytes[at + 3]} << 24);
}

inline std::string_view Text(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

inline bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The passphrase, asked once whatever the number of readers that want it.
class Asker {
public:
    explicit Asker(const PassphraseSource &source) : source_(source) {}
    // Nothing when there is nobody to ask.
    const SecretString *Get()
    {
        if (!asked_) {
            asked_ = true;
            given_ = source_();
        }
        return given_ ? &*given_ : nullptr;
    }
    bool asked() const { return asked_; }
    bool nobody() const { return asked_ && !given_; }

private:
    const PassphraseSource &source_;
    bool asked_ = false;
    std::optional<SecretString> given_;
};

// The key read as the blobs every command uses.
base::Result<KeyRead> FromKey(const EVP_PKEY &key, bool isPrivate, std::string format);

// An RSA key from its numbers, big-endian as JWK and XML give them; the
// private ones only for a private key.
struct RsaNumbers {
    SecretBytes n, e, d, p, q, dp, dq, qi;
};

base::Result<KeyRead> FromNumbers(const RsaNumbers &numbers, bool isPrivate, std::string format);

// Base64 (RFC 4648 section 4) or base64url (section 5, without padding), strict.
std::optional<SecretBytes> FromBase64(std::string_view text, bool url);

// ---- key blobs, the .snk, and the public key file of `sn -p` (BlobReader.cpp) ----

// A blob the guard found sound (`content`): as it stands, or as the key of a
// CALG_RSA_SIGN blob written again with CALG_RSA_KEYX.
base::Result<KeyRead> ReadKeyBlob(std::span<const std::uint8_t> bytes, KeyContent content);
// The ECMA key of .NET or an `sn -p` file; nothing for any other bytes.
std::optional<base::Result<KeyRead>> ReadStrongNameFile(std::span<const std::uint8_t> bytes);

// ---- PEM and DER, through OpenSSL's decoders (PemDerReader.cpp) ----

base::Result<KeyRead> ReadPemOrDer(std::span<const std::uint8_t> bytes, Asker &asker);
// An encrypted PKCS#8 key in DER: an X509_SIG, filling the bytes.
bool IsDerEncryptedPkcs8(std::span<const std::uint8_t> bytes);
// A PKCS#1 or PKCS#8 private key in DER, encrypted or not.
bool IsDerPrivateKey(std::span<const std::uint8_t> bytes);
// The labels of every PEM block in the file, in order.
std::vector<std::string> PemLabels(std::span<const std::uint8_t> bytes);

// ---- PVK (PvkReader.cpp) ----

base::Result<KeyRead> ReadPvk(std::span<const std::uint8_t> bytes, Asker &asker);
bool IsPvk(std::span<const std::uint8_t> bytes);

// ---- PKCS#12 (Pkcs12Reader.cpp) ----

// The key of bytes that are one whole PKCS#12 store; nothing for any other bytes.
std::optional<base::Result<KeyRead>> ReadPkcs12File(std::span<const std::uint8_t> bytes, Asker &asker,
                                                    bool passphraseGiven);
bool IsPkcs12(std::span<const std::uint8_t> bytes);

// ---- JWK (JwkReader.cpp) ----

base::Result<KeyRead> ReadJwk(std::string_view text);
// A JSON Web Key with a private member, of any key type.
bool IsJwkPrivateKey(std::string_view text);

// ---- .NET's RSA.ToXmlString (XmlKeyReader.cpp) ----

base::Result<KeyRead> ReadRsaKeyValue(std::string_view text);
// A private <RSAKeyValue> or <DSAKeyValue>.
bool IsXmlPrivateKey(std::string_view text);

// ---- OpenSSH's public key line (OpenSshReader.cpp) ----

base::Result<KeyRead> ReadOpenSshLine(std::string_view text);

} // namespace keys::readers
