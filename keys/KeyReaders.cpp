#include "KeyReaders.h"

#include "Crypt_RSA.h"
#include "DisplayPath.h"
#include "DerivationCost.h"
#include "KeyContent.h"
#include "KeySizes.h"
#include "LegacyProvider.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace keys {

namespace {

using ParamBuildHolder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using ParamsHolder = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;
using P8InfoHolder = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;

void FreeAuthSafes(STACK_OF(PKCS7) *safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void FreeBags(STACK_OF(PKCS12_SAFEBAG) *bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
using AuthSafesHolder = std::unique_ptr<STACK_OF(PKCS7), OpenSslDeleter<FreeAuthSafes>>;
using BagsHolder = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslDeleter<FreeBags>>;

// The longest integer of a key: a modulus or private exponent of the largest key.
constexpr std::size_t MaxNumberBytes = MaxKeyBits / 8;
constexpr std::uint32_t CalgRsaSignature = 0x2400;
constexpr std::uint32_t CalgSha1 = 0x8004;

std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16)
           | (std::uint32_t{bytes[at + 3]} << 24);
}

std::string_view Text(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

constexpr const char *NoLegacyProvider = "OpenSSL's legacy provider, which this file's cipher needs, cannot be loaded";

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

constexpr const char *NoOneToAsk = "the key is encrypted and there is no terminal to ask for its passphrase";

// The key read as the blobs every command uses.
base::Result<KeyRead> FromKey(const EVP_PKEY &key, bool isPrivate, std::string format)
{
    KeyRead read;
    read.isPrivate = isPrivate;
    read.format = std::move(format);
    if (isPrivate) {
        base::Result<ImportedPair> pair = BlobsOfPrivateKey(key);
        if (!pair)
            return base::Fail(pair.reason());
        read.publicBlob = std::move(pair->publicBlob);
        read.privateBlob = std::move(pair->privateBlob);
    } else {
        base::Result<KeyBlob> blob = BlobOfPublicKey(key);
        if (!blob)
            return base::Fail(blob.reason());
        read.publicBlob = std::move(*blob);
    }
    KeyContent content = ReadKeyContent(isPrivate ? read.privateBlob : read.publicBlob);
    if (!content.key)
        return base::Fail("it is not a sound RSA key: " + content.problem);
    read.key = std::move(content.key);
    return read;
}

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

// An RSA key from its numbers, big-endian as JWK and XML give them; the
// private ones only for a private key.
struct RsaNumbers {
    SecretBytes n, e, d, p, q, dp, dq, qi;
};

base::Result<KeyRead> FromNumbers(const RsaNumbers &numbers, bool isPrivate, std::string format)
{
    const ErrorQueueGuard errors;
    const ParamBuildHolder build(OSSL_PARAM_BLD_new());
    std::vector<BignumHolder> values;
    const auto push = [&](const char *name, const SecretBytes &bytes) {
        BignumHolder value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        const bool pushed = value && OSSL_PARAM_BLD_push_BN(build.get(), name, value.get()) == 1;
        values.push_back(std::move(value));
        return pushed;
    };
    bool built = build && push(OSSL_PKEY_PARAM_RSA_N, numbers.n) && push(OSSL_PKEY_PARAM_RSA_E, numbers.e);
    if (isPrivate)
        built = built && push(OSSL_PKEY_PARAM_RSA_D, numbers.d) && push(OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.p)
                && push(OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.q) && push(OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.dp)
                && push(OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.dq)
                && push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.qi);
    const ParamsHolder params(built ? OSSL_PARAM_BLD_to_param(build.get()) : nullptr);
    const PkeyCtxHolder ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return base::Fail("OpenSSL cannot make an RSA key of its numbers");
    const PkeyHolder key(raw);
    // First what a key blob must be, in its own words (sizes, an even
    // modulus, parts that disagree); then OpenSSL's check of the public
    // numbers (no small factors, not a prime power). The private parts are
    // checked against each other as every private blob is, not by
    // EVP_PKEY_check: that proves both primes prime, minutes for the largest
    // keys, and refuses exponents a blob holds.
    base::Result<KeyRead> read = FromKey(*key, isPrivate, std::move(format));
    if (!read)
        return read;
    const PkeyCtxHolder check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return base::Fail("its modulus and public exponent are not those of an RSA key");
    return read;
}

// Base64 (RFC 4648 section 4) or base64url (section 5, without padding), strict.
std::optional<SecretBytes> FromBase64(std::string_view text, bool url)
{
    SecretString standard;
    standard.reserve(text.size() + 3);
    std::size_t padding = 0;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '=' && !url && padding < 2) {
            ++padding;
            standard += c;
        } else if (padding == 0 && (letter || (!url && (c == '+' || c == '/')))) {
            standard += c;
        } else if (padding == 0 && url && (c == '-' || c == '_')) {
            standard += c == '-' ? '+' : '/';
        } else {
            return std::nullopt;
        }
    }
    if (url)
        while (standard.size() % 4 != 0 && padding < 2) {
            standard += '=';
            ++padding;
        }
    if (standard.empty() || standard.size() % 4 != 0 || standard.size() > INT_MAX)
        return std::nullopt;
    SecretBytes out(standard.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(standard.data()),
                                       static_cast<int>(standard.size()));
    if (length < 0 || static_cast<std::size_t>(length) < padding)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// ---- JWK (RFC 7517, RFC 7518 section 6.3) ----

// A JSON object (RFC 8259) read for its members whose values are strings;
// other values are checked and skipped. Nesting is bounded, every length is
// that of the text.
class JsonObjectReader {
public:
    explicit JsonObjectReader(std::string_view text) : text_(text) {}

    // The members whose values are strings: the private numbers' text among them.
    using Members = std::map<std::string, SecretString>;

    base::Result<Members> Read()
    {
        Members members;
        Space();
        if (!Take('{'))
            return base::Fail("not a JSON object");
        Space();
        if (Take('}'))
            return End(std::move(members));
        for (;;) {
            Space();
            // Names are taken as they are written, as the guard finds them:
            // an escape in a name would hide "d" from it.
            const bool escaped = text_.substr(at_, text_.find('"', at_ + 1) - at_).find('\\') != std::string_view::npos;
            const std::optional<SecretString> nameText = String();
            const std::optional<std::string> name =
                nameText ? std::optional<std::string>(std::string(nameText->begin(), nameText->end())) : std::nullopt;
            Space();
            if (!name || !Take(':'))
                return base::Fail("its JSON is malformed");
            if (escaped)
                return base::Fail("its JSON has a member name with an escape, which no JWK needs");
            Space();
            std::optional<SecretString> value;
            if (Peek() == '"') {
                value = String();
                if (!value)
                    return base::Fail("its JSON is malformed");
            } else if (!Skip(0)) {
                return base::Fail("its JSON is malformed");
            }
            if (members.count(*name) || skipped_.count(*name))
                return base::Fail("its member \"" + Printable(*name) + "\" appears twice");
            if (value)
                members.emplace(std::move(*name), std::move(*value));
            else
                skipped_.emplace(std::move(*name), std::string());
            Space();
            if (Take('}'))
                return End(std::move(members));
            if (!Take(','))
                return base::Fail("its JSON is malformed");
        }
    }
    bool Has(const std::string &name) const { return skipped_.count(name) != 0; }

private:
    static constexpr int MaxDepth = 32;

    base::Result<Members> End(Members members)
    {
        Space();
        if (at_ != text_.size())
            return base::Fail("something follows its JSON object");
        return members;
    }
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c)
    {
        if (Peek() != c || at_ >= text_.size())
            return false;
        ++at_;
        return true;
    }
    void Space()
    {
        while (at_ < text_.size() && IsSpace(text_[at_]))
            ++at_;
    }
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    std::optional<SecretString> String()
    {
        if (!Take('"'))
            return std::nullopt;
        SecretString out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char escaped = text_[at_++];
            static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            if (const auto i = from.find(escaped); i != std::string_view::npos) {
                out += to[i];
            } else if (escaped == 'u' && at_ + 4 <= text_.size()) {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = Hex(text_[at_++]);
                    if (digit < 0)
                        return std::nullopt;
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                // Only the names and base64 values matter, all ASCII: anything else stands as itself.
                out += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Any value but a string at the top (strings inside are skipped here too).
    bool Skip(int depth)
    {
        if (depth > MaxDepth)
            return false;
        Space();
        const char c = Peek();
        if (c == '"')
            return String().has_value();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            Space();
            if (Take(close))
                return true;
            for (;;) {
                Space();
                if (c == '{' && (!String() || (Space(), !Take(':'))))
                    return false;
                if (!Skip(depth + 1))
                    return false;
                Space();
                if (Take(close))
                    return true;
                if (!Take(','))
                    return false;
            }
        }
        for (const std::string_view word : {"true", "false", "null"})
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return true;
            }
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        return at_ > start;
    }
    static std::string Printable(const std::string &name)
    {
        std::string shown = name.substr(0, 32);
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                c = '?';
        return shown;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::map<std::string, std::string> skipped_;
};

base::Result<KeyRead> ReadJwk(std::string_view text)
{
    JsonObjectReader reader(text);
    base::Result<JsonObjectReader::Members> members = reader.Read();
    if (!members)
        return base::Fail("not a JWK: " + members.reason());
    const auto kty = members->find("kty");
    if (kty == members->end())
        return base::Fail(reader.Has("kty") ? "its JWK member \"kty\" is not a string"
                                            : "not a JWK: it has no member \"kty\"");
    if (kty->second != "RSA") {
        const auto type = kty->second.substr(0, 16);
        return base::Fail("it is a JWK of key type " + base::DisplayPath(std::string(type.begin(), type.end()))
                          + ", not RSA");
    }
    if (reader.Has("oth") || members->count("oth"))
        return base::Fail("it is a JWK with more than two primes, which a key blob cannot hold");
    static constexpr const char *privateNames[] = {"d", "p", "q", "dp", "dq", "qi"};
    const bool isPrivate = std::any_of(std::begin(privateNames), std::end(privateNames), [&](const char *name) {
        return members->count(name) || reader.Has(name);
    });
    RsaNumbers numbers;
    const auto take = [&](const char *name, SecretBytes &into) -> base::Status {
        const auto member = members->find(name);
        if (member == members->end())
            return base::Fail(std::string("its JWK ") + (isPrivate ? "private" : "public") + " key lacks the member \""
                              + name + "\"" + (reader.Has(name) ? " as a string" : ""));
        std::optional<SecretBytes> value = FromBase64(member->second, true);
        if (!value || value->empty())
            return base::Fail(std::string("its JWK member \"") + name + "\" is not base64url");
        if (value->size() > MaxNumberBytes)
            return base::Fail(std::string("its JWK member \"") + name + "\" is longer than the largest key's numbers");
        into = std::move(*value);
        return {};
    };
    for (const auto &[name, into] : {std::pair<const char *, SecretBytes *>{"n", &numbers.n},
                                     {"e", &numbers.e}})
        if (base::Status got = take(name, *into); !got)
            return base::Fail(got.reason());
    if (isPrivate)
        for (const auto &[name, into] : {std::pair<const char *, SecretBytes *>{"d", &numbers.d},
                                         {"p", &numbers.p},
                                         {"q", &numbers.q},
                                         {"dp", &numbers.dp},
                                         {"dq", &numbers.dq},
                                         {"qi", &numbers.qi}})
            if (base::Status got = take(name, *into); !got)
                return base::Fail(got.reason());
    return FromNumbers(numbers, isPrivate, isPrivate ? "a JWK private key" : "a JWK public key");
}

// ---- .NET's RSA.ToXmlString ----

// The text is read by hand rather than by an XML parser: <RSAKeyValue> is a
// flat list of elements of base64 text, and a general parser brings document
// types, entities and external references, each a way for a hostile file to
// expand or to reach elsewhere, none of which a key value has.
base::Result<KeyRead> ReadRsaKeyValue(std::string_view text)
{
    // The XML declaration that XmlDocument.Save writes and FromXmlString takes, once, first.
    text = Trimmed(text);
    if (text.starts_with("<?xml") && text.size() > 5 && IsSpace(text[5]) && text.find("?>") != std::string_view::npos)
        text.remove_prefix(text.find("?>") + 2);
    if (text.find("<!") != std::string_view::npos || text.find("<?") != std::string_view::npos)
        return base::Fail("its XML has a document type, an entity, a comment or a processing instruction, which "
                          "an <RSAKeyValue> never has");
    if (text.find('&') != std::string_view::npos)
        return base::Fail("its XML has entity references, which an <RSAKeyValue> never has");
    constexpr std::string_view open = "<RSAKeyValue>", close = "</RSAKeyValue>";
    text = Trimmed(text);
    if (!text.starts_with(open) || !text.ends_with(close))
        return base::Fail("not an <RSAKeyValue> element alone");
    text = text.substr(open.size(), text.size() - open.size() - close.size());
    static const std::map<std::string_view, SecretBytes RsaNumbers::*> fields = {
        {"Modulus", &RsaNumbers::n}, {"Exponent", &RsaNumbers::e}, {"D", &RsaNumbers::d},
        {"P", &RsaNumbers::p},       {"Q", &RsaNumbers::q},        {"DP", &RsaNumbers::dp},
        {"DQ", &RsaNumbers::dq},     {"InverseQ", &RsaNumbers::qi}};
    RsaNumbers numbers;
    std::map<std::string_view, bool> seen;
    for (text = Trimmed(text); !text.empty(); text = Trimmed(text)) {
        if (text.front() != '<')
            return base::Fail("its <RSAKeyValue> holds text outside its elements");
        const auto nameEnd = text.find('>');
        if (nameEnd == std::string_view::npos)
            return base::Fail("its XML is malformed");
        const std::string_view name = text.substr(1, nameEnd - 1);
        const auto field = fields.find(name);
        if (field == fields.end())
            return base::Fail("its <RSAKeyValue> has an element <" + base::DisplayPath(name.substr(0, 32))
                              + "> that is not one of an RSA key");
        if (seen[name])
            return base::Fail("its element <" + std::string(name) + "> appears twice");
        seen[name] = true;
        const std::string end = "</" + std::string(name) + ">";
        const auto valueEnd = text.find(end, nameEnd);
        if (valueEnd == std::string_view::npos)
            return base::Fail("its element <" + std::string(name) + "> does not end");
        // Convert.FromBase64String, which FromXmlString uses, skips white space.
        SecretString base64;
        for (const char c : text.substr(nameEnd + 1, valueEnd - nameEnd - 1))
            if (!IsSpace(c))
                base64 += c;
        std::optional<SecretBytes> value = FromBase64(base64, false);
        if (!value || value->empty())
            return base::Fail("its element <" + std::string(name) + "> is not base64");
        if (value->size() > MaxNumberBytes)
            return base::Fail("its element <" + std::string(name) + "> is longer than the largest key's numbers");
        numbers.*(field->second) = std::move(*value);
        text.remove_prefix(valueEnd + end.size());
    }
    if (!seen["Modulus"] || !seen["Exponent"])
        return base::Fail(std::string("its <RSAKeyValue> lacks the element <") + (seen["Modulus"] ? "Exponent" : "Modulus")
                          + ">");
    const bool isPrivate = seen.size() > 2;
    if (isPrivate)
        for (const std::string_view name : {"P", "Q", "DP", "DQ", "InverseQ", "D"})
            if (!seen[name])
                return base::Fail("its private <RSAKeyValue> lacks the element <" + std::string(name) + ">");
    return FromNumbers(numbers, isPrivate, isPrivate ? "an XML <RSAKeyValue> private key" : "an XML <RSAKeyValue> public key");
}

// ---- OpenSSH's public key line (RFC 4253 section 6.6, RFC 4716's base64) ----

class SshReader {
public:
    explicit SshReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::span<const std::uint8_t>> Field()
    {
        if (bytes_.size() - at_ < 4)
            return std::nullopt;
        const std::uint32_t length = (std::uint32_t{bytes_[at_]} << 24) | (std::uint32_t{bytes_[at_ + 1]} << 16)
                                     | (std::uint32_t{bytes_[at_ + 2]} << 8) | bytes_[at_ + 3];
        at_ += 4;
        if (length > bytes_.size() - at_)
            return std::nullopt;
        const auto field = bytes_.subspan(at_, length);
        at_ += length;
        return field;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

base::Result<KeyRead> ReadOpenSshLine(std::string_view text)
{
    text = Trimmed(text);
    if (text.find('\n') != std::string_view::npos)
        return base::Fail("it has more than one OpenSSH public key line; import reads one key");
    const auto typeEnd = text.find_first_of(" \t");
    const std::string_view type = text.substr(0, typeEnd);
    if (type != "ssh-rsa")
        return base::Fail("it is an OpenSSH " + base::DisplayPath(type.substr(0, 64)) + " public key, not an RSA key");
    if (typeEnd == std::string_view::npos)
        return base::Fail("its OpenSSH public key line has no key");
    std::string_view rest = text.substr(typeEnd);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    const std::optional<SecretBytes> wire = FromBase64(rest.substr(0, rest.find_first_of(" \t")), false);
    if (!wire)
        return base::Fail("its OpenSSH public key is not base64");
    SshReader reader(*wire);
    const auto name = reader.Field();
    const auto e = reader.Field();
    const auto n = reader.Field();
    if (!name || !e || !n || !reader.AtEnd())
        return base::Fail("its OpenSSH public key is damaged");
    if (Text(*name) != "ssh-rsa")
        return base::Fail("its OpenSSH public key says it is " + base::DisplayPath(Text(*name).substr(0, 64))
                          + ", not ssh-rsa");
    // mpints: big-endian, positive ones with no high bit set in the first byte.
    for (const auto &number : {*e, *n})
        if (number.empty() || (number[0] & 0x80) != 0 || number.size() > MaxNumberBytes + 1)
            return base::Fail("its OpenSSH public key has a number that is not a key's");
    RsaNumbers numbers;
    numbers.e.assign(e->begin(), e->end());
    numbers.n.assign(n->begin(), n->end());
    return FromNumbers(numbers, false, "an OpenSSH public key");
}

// ---- PVK ----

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

// ---- PKCS#12 ----

std::uint64_t Iterations(const ASN1_INTEGER *integer)
{
    std::uint64_t value = 0;
    return integer == nullptr ? 1 : ASN1_INTEGER_get_uint64(&value, integer) == 1 ? value : UINT64_MAX;
}

// Each encrypted part costs a key derivation of up to MaxPbkdf2Iterations, and
// a file can hold thousands of copies of one; the stores of key tools have two
// (the certificates, the key).
constexpr int MaxPkcs12EncryptedParts = 4;

base::Result<KeyRead> ReadPkcs12(PKCS12 &store, Asker &asker, bool passphraseGiven)
{
    const ErrorQueueGuard errors;
    const SecretString *passphrase = nullptr;
    static const SecretString empty;
    if (PKCS12_mac_present(&store)) {
        const ASN1_INTEGER *iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, &store);
        if (Iterations(iterations) > MaxPbkdf2Iterations)
            return base::Fail("checking its MAC would take " + std::to_string(Iterations(iterations))
                              + " iterations, over the " + std::to_string(MaxPbkdf2Iterations) + " accepted");
        const auto verifies = [&store](const SecretString *given) {
            return given && given->size() <= INT_MAX
                   && PKCS12_verify_mac(&store, given->data(), static_cast<int>(given->size())) == 1;
        };
        // A passphrase at hand is tried first: one derivation for the store it opens.
        if (passphraseGiven && verifies(asker.Get())) {
            passphrase = asker.Get();
        } else if (PKCS12_verify_mac(&store, "", 0) == 1 || PKCS12_verify_mac(&store, nullptr, 0) == 1) {
            // A store without a passphrase is opened without asking for one.
            passphrase = &empty;
        } else if (passphraseGiven) {
            if (!asker.Get())
                return base::Fail(NoOneToAsk);
            return base::Fail("the passphrase is wrong (the PKCS#12 store's MAC does not match it)");
        } else {
            passphrase = asker.Get();
            if (!passphrase)
                return base::Fail(NoOneToAsk);
            if (passphrase->size() > INT_MAX
                || PKCS12_verify_mac(&store, passphrase->data(), static_cast<int>(passphrase->size())) != 1)
                return base::Fail("the passphrase is wrong (the PKCS#12 store's MAC does not match it)");
        }
    }
    const LegacyContext legacy;
    const AuthSafesHolder safes(PKCS12_unpack_authsafes(&store));
    if (!safes)
        return base::Fail("the PKCS#12 store is damaged");
    // The passphrase of a store without a MAC is asked when something is encrypted.
    // Counted before any is derived: the parts in the clear and their shrouded keys.
    int encryptedParts = 0;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            ++encryptedParts;
        } else if (OBJ_obj2nid(safe->type) == NID_pkcs7_data) {
            const BagsHolder bags(PKCS12_unpack_p7data(safe));
            for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j)
                encryptedParts += PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags.get(), j)) == NID_pkcs8ShroudedKeyBag;
        }
        if (encryptedParts > MaxPkcs12EncryptedParts)
            break;
    }
    const auto pass = [&]() -> const SecretString * {
        if (!passphrase)
            passphrase = asker.Get();
        return passphrase;
    };
    // The shrouded keys inside encrypted parts are known only once those are decrypted.
    const auto overCount = [&] { return ++encryptedParts > MaxPkcs12EncryptedParts; };
    static const std::string tooMany = "the PKCS#12 store has more than " + std::to_string(MaxPkcs12EncryptedParts)
                                       + " encrypted parts, more than any key store needs";
    if (encryptedParts > MaxPkcs12EncryptedParts)
        return base::Fail(tooMany);
    encryptedParts = 0;
    // What each encrypted part or key asks before it is decrypted: its cost,
    // the count, the old ciphers' provider, then the passphrase.
    const auto readyToDecrypt = [&](const X509_ALGOR &algorithm) -> base::Result<const SecretString *> {
        if (base::Status cost = CheckAlgorithmCost(algorithm); !cost)
            return base::Fail(cost.reason());
        if (overCount())
            return base::Fail(tooMany);
        if (!legacy.get())
            return base::Fail(NoLegacyProvider);
        const SecretString *given = pass();
        if (!given)
            return base::Fail(NoOneToAsk);
        return given;
    };
    std::vector<PkeyHolder> keys;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        BagsHolder bags;
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data:
            bags.reset(PKCS12_unpack_p7data(safe));
            break;
        case NID_pkcs7_encrypted: {
            if (!safe->d.encrypted || !safe->d.encrypted->enc_data || !safe->d.encrypted->enc_data->algorithm
                || !safe->d.encrypted->enc_data->enc_data)
                return base::Fail("the PKCS#12 store is damaged");
            const X509_ALGOR &algorithm = *safe->d.encrypted->enc_data->algorithm;
            const base::Result<const SecretString *> given = readyToDecrypt(algorithm);
            if (!given)
                return base::Fail(given.reason());
            bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG) *>(PKCS12_item_decrypt_d2i_ex(
                &algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), (*given)->data(), static_cast<int>((*given)->size()),
                safe->d.encrypted->enc_data->enc_data, 1, legacy.get(), nullptr)));
            break;
        }
        default:
            return base::Fail("the PKCS#12 store holds a part import does not read");
        }
        if (!bags)
            return base::Fail(PKCS12_mac_present(&store) ? "the PKCS#12 store is damaged or uses a cipher OpenSSL lacks"
                                                         : "the passphrase is wrong or the PKCS#12 store is damaged");
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            P8InfoHolder decrypted;
            const PKCS8_PRIV_KEY_INFO *info = nullptr;
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag:
                info = PKCS12_SAFEBAG_get0_p8inf(bag);
                break;
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR *algorithm = nullptr;
                const X509_SIG *sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
                if (sig)
                    X509_SIG_get0(sig, &algorithm, nullptr);
                if (!algorithm)
                    return base::Fail("the PKCS#12 store is damaged");
                const base::Result<const SecretString *> given = readyToDecrypt(*algorithm);
                if (!given)
                    return base::Fail(given.reason());
                decrypted.reset(PKCS12_decrypt_skey_ex(bag, (*given)->data(), static_cast<int>((*given)->size()),
                                                       legacy.get(), nullptr));
                if (!decrypted)
                    return base::Fail("the passphrase is wrong or the PKCS#12 store's key is damaged");
                info = decrypted.get();
                break;
            }
            default:
                continue; // certificates, CRLs, secrets: not a private key
            }
            if (!info)
                return base::Fail("the PKCS#12 store is damaged");
            PkeyHolder key(EVP_PKCS82PKEY_ex(info, nullptr, nullptr));
            if (!key)
                return base::Fail("the PKCS#12 store holds a private key OpenSSL cannot read");
            keys.push_back(std::move(key));
        }
    }
    if (keys.empty())
        return base::Fail("the PKCS#12 store holds no private key");
    if (keys.size() > 1)
        return base::Fail("the PKCS#12 store holds " + std::to_string(keys.size())
                          + " private keys; 'openssl pkcs12' can write the one wanted as PEM");
    return FromKey(*keys.front(), true, "a PKCS#12 key store");
}

// ---- PEM and DER, through OpenSSL's decoders ----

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
    const base::Result<ImportedPair> pair = ImportPrivateKey(bytes, [&asker]() -> std::optional<SecretString> {
        const SecretString *given = asker.Get();
        return given ? std::optional<SecretString>(*given) : std::nullopt;
    });
    if (!pair) {
        if (pair.reason() == "not a key in PEM or DER")
            return base::Fail(NotAnyKey);
        return base::Fail(pair.reason());
    }
    KeyContent content = ReadKeyContent(pair->privateBlob);
    KeyRead read;
    read.isPrivate = true;
    read.format = PemOrDerName(bytes, true);
    read.publicBlob = pair->publicBlob;
    read.privateBlob = pair->privateBlob;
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

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
    return base::Fail(NotAnyKey);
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
        return FromBlob(bytes, std::move(content), Word(bytes, 4) == CalgRsaSignature
                                                       ? "a public key blob with CALG_RSA_SIGN"
                                                       : "a public key blob");
    case KeyKind::PrivateKey:
        return FromBlob(bytes, std::move(content), Word(bytes, 4) == CalgRsaSignature
                                                       ? "a private key blob with CALG_RSA_SIGN (a .snk)"
                                                       : "a private key blob");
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
    if (bytes.size() == 16 && Word(bytes, 0) == 0 && Word(bytes, 4) == 0 && Word(bytes, 8) == 4 && Word(bytes, 12) == 0)
        return base::Fail("it is the ECMA standard public key of .NET, which stands for no RSA key");
    if (IsStrongNamePublicKey(bytes)) {
        const auto blob = bytes.subspan(12);
        KeyContent inner = ReadKeyContent(blob);
        if (inner.kind != KeyKind::PublicKey)
            return base::Fail("it is a strong-name public key file whose key blob is " + DescribeContent(inner));
        base::Result<KeyRead> read = FromKey(*inner.key, false, "a strong-name public key file (sn -p)");
        if (read)
            read->signatureAlgorithm = true;
        return read;
    }
    if (bytes.front() == 0x30) {
        const unsigned char *at = bytes.data();
        const Pkcs12Holder store(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())));
        if (store && at == bytes.data() + bytes.size())
            return ReadPkcs12(*store, asker, passphraseGiven);
    }
    // OpenSSL's decoders also take blobs and PVK files whose headers ours
    // refuse: only PEM (known by its labels above) and DER go to them.
    if (bytes.front() != 0x30)
        return base::Fail(NotAnyKey);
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
        return base::Fail(read.reason());
    return std::move(read->publicBlob);
}

} // namespace keys
