#include "KeyContent.h"

#include "KeySizes.h"
#include "Result.h"
#include "readers/FormatReaders.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace keys {

namespace {

// The CryptoAPI blob layout: BLOBHEADER (type, version 2, two reserved bytes,
// the algorithm id), RSAPUBKEY (magic, bit length, public exponent), then the
// key's integers, least significant byte first.
constexpr std::size_t HeaderSize = 20;
constexpr std::uint8_t PublicBlobType = 0x06;
constexpr std::uint8_t PrivateBlobType = 0x07;
constexpr std::uint8_t BlobVersion = 0x02;
constexpr std::uint32_t CalgRsaKeyExchange = 0xA400;
constexpr std::uint32_t CalgRsaSignature = 0x2400;
constexpr std::uint32_t PublicMagic = 0x31415352;  // "RSA1"
constexpr std::uint32_t PrivateMagic = 0x32415352; // "RSA2"
constexpr std::uint32_t MinBits = keys::MinKeyBits;
constexpr std::uint32_t MaxBits = keys::MaxKeyBits;
// The smallest RSA key a CryptoAPI provider makes: still a key blob, if not one we use.
constexpr std::uint32_t SmallestBlobBits = 384;
// CryptoAPI's other key blobs: DSS (versions 2 and 3) and Diffie-Hellman.
constexpr std::uint32_t CalgDssSign = 0x2200;
constexpr std::uint32_t CalgDhStoreAndForward = 0xAA01;
constexpr std::uint32_t CalgDhEphemeral = 0xAA02;
constexpr std::uint32_t OtherMagics[] = {0x31535344, 0x32535344, 0x33535344, 0x34535344, // "DSS1" to "DSS4"
                                         0x31484400, 0x32484400, 0x33484400};            // "\0DH1" to "\0DH3"

std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16)
           | (std::uint32_t{bytes[at + 3]} << 24);
}

BignumHolder LittleEndian(std::span<const std::uint8_t> bytes)
{
    return BignumHolder(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Sizes as OpenSSL's blob reader takes them.
std::size_t ExpectedSize(bool isPrivate, std::uint32_t bits)
{
    const std::size_t full = (bits + 7) / 8;
    const std::size_t half = (bits + 15) / 16;
    return HeaderSize + (isPrivate ? 2 * full + 5 * half : full);
}

// The numbers of a blob whose sizes were checked: n and e, and for a private
// blob p, q, d mod (p-1), d mod (q-1), q^-1 mod p and d. Read once, for the
// check of the parts and for the key.
struct BlobNumbers {
    BignumHolder n, e, p, q, dmp1, dmq1, iqmp, d;
    bool complete(bool isPrivate) const
    {
        return n && e && (!isPrivate || (p && q && dmp1 && dmq1 && iqmp && d));
    }
};

BlobNumbers ReadNumbers(std::span<const std::uint8_t> bytes, std::uint32_t bits, bool isPrivate)
{
    const std::size_t full = bits / 8;
    const std::size_t half = (bits + 15) / 16;
    std::size_t at = HeaderSize;
    const auto next = [&](std::size_t size) {
        BignumHolder value = LittleEndian(bytes.subspan(at, size));
        at += size;
        return value;
    };
    BlobNumbers numbers;
    numbers.n = next(full);
    numbers.e.reset(BN_new());
    if (numbers.e && BN_set_word(numbers.e.get(), Word(bytes, 16)) != 1)
        numbers.e.reset();
    if (isPrivate) {
        numbers.p = next(half);
        numbers.q = next(half);
        numbers.dmp1 = next(half);
        numbers.dmq1 = next(half);
        numbers.iqmp = next(half);
        numbers.d = next(full);
    }
    return numbers;
}

// The key made of the numbers themselves: OpenSSL's MSBLOB decoder would read
// them again through a decoder context, which takes a hundred times longer to
// set up. Its encoders write the key as they write a decoded one.
PkeyHolder KeyOf(const BlobNumbers &numbers, bool isPrivate)
{
    using ParamBuildHolder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
    using ParamsHolder = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;
    const ParamBuildHolder build(OSSL_PARAM_BLD_new());
    bool built = build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, numbers.n.get()) == 1
                 && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, numbers.e.get()) == 1;
    if (isPrivate)
        built = built && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, numbers.d.get()) == 1
                && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.p.get()) == 1
                && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.q.get()) == 1
                && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.dmp1.get()) == 1
                && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.dmq1.get()) == 1
                && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.iqmp.get()) == 1;
    const ParamsHolder params(built ? OSSL_PARAM_BLD_to_param(build.get()) : nullptr);
    const PkeyCtxHolder ctx(params ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr);
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyHolder(raw);
}

// Whether the parts of a private blob make one key: its primes give its
// modulus, its private exponent inverts the public one modulo each prime less
// one, and the CRT values are d mod (p-1), d mod (q-1) and q^-1 mod p.
// Written out rather than EVP_PKEY_pairwise_check, which also proves both
// primes prime: minutes for a 16384-bit key, and nothing that a changed prime
// would not already show by no longer giving the modulus.
base::Status CheckPrivateParts(const BlobNumbers &numbers)
{
    const BIGNUM *n = numbers.n.get(), *e = numbers.e.get(), *p = numbers.p.get(), *q = numbers.q.get(),
                 *dmp1 = numbers.dmp1.get(), *dmq1 = numbers.dmq1.get(), *iqmp = numbers.iqmp.get(),
                 *d = numbers.d.get();
    const BignumHolder product(BN_new()), p1(BN_new()), q1(BN_new()), left(BN_new());
    const BnCtxHolder ctx(BN_CTX_new());
    const bool made = product && p1 && q1 && left && ctx && BN_mul(product.get(), p, q, ctx.get()) == 1;
    if (!made)
        return base::Fail("OpenSSL could not read its numbers");
    if (BN_cmp(product.get(), n) != 0)
        return base::Fail("the private key's primes do not give its modulus");
    const auto is = [](const BIGNUM *value, const BIGNUM *expected) { return BN_cmp(value, expected) == 0; };
    const bool parts = BN_sub(p1.get(), p, BN_value_one()) == 1 && BN_sub(q1.get(), q, BN_value_one()) == 1
                       && BN_mul(product.get(), e, d, ctx.get()) == 1
                       && BN_mod(left.get(), product.get(), p1.get(), ctx.get()) == 1 && BN_is_one(left.get())
                       && BN_mod(left.get(), product.get(), q1.get(), ctx.get()) == 1 && BN_is_one(left.get())
                       && BN_mod(left.get(), d, p1.get(), ctx.get()) == 1 && is(left.get(), dmp1)
                       && BN_mod(left.get(), d, q1.get(), ctx.get()) == 1 && is(left.get(), dmq1)
                       && BN_mod_mul(left.get(), iqmp, q, p, ctx.get()) == 1 && BN_is_one(left.get());
    if (!parts)
        return base::Fail("the private key's parts do not belong together");
    return {};
}

// A whole blob header: type, version, reserved word, algorithm id, RSA
// magic and a bit length a key can have. Only such a file is judged as a key
// blob; a signature or a ciphertext may well begin with the type byte alone.
bool IsBlobHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < HeaderSize || (bytes[0] != PublicBlobType && bytes[0] != PrivateBlobType)
        || bytes[1] != BlobVersion || bytes[2] != 0 || bytes[3] != 0)
        return false;
    const std::uint32_t algorithm = Word(bytes, 4);
    const std::uint32_t magic = Word(bytes, 8);
    const std::uint32_t bits = Word(bytes, 12);
    return (algorithm == CalgRsaKeyExchange || algorithm == CalgRsaSignature)
           && (magic == PublicMagic || magic == PrivateMagic) && bits >= SmallestBlobBits && bits <= MaxBits;
}

// A DSS or Diffie-Hellman key blob: no RSA key, but a key all the same.
bool IsOtherKeyBlobHeader(std::span<const std::uint8_t> bytes)
{
    // A whole header, as for RSA: BLOBHEADER, magic, bit length and more.
    if (bytes.size() < HeaderSize || (bytes[0] != PublicBlobType && bytes[0] != PrivateBlobType)
        || (bytes[1] != BlobVersion && bytes[1] != 3) || bytes[2] != 0 || bytes[3] != 0)
        return false;
    const std::uint32_t algorithm = Word(bytes, 4);
    const std::uint32_t magic = Word(bytes, 8);
    return (algorithm == CalgDssSign || algorithm == CalgDhStoreAndForward || algorithm == CalgDhEphemeral)
           && std::find(std::begin(OtherMagics), std::end(OtherMagics), magic) != std::end(OtherMagics);
}

// The key of a blob with a whole header, or why it is not a sound key.
base::Result<PkeyHolder> BlobKey(std::span<const std::uint8_t> bytes, bool isPrivate)
{
    if (Word(bytes, 8) != (isPrivate ? PrivateMagic : PublicMagic))
        return base::Fail("its RSA magic is wrong");
    const std::uint32_t bits = Word(bytes, 12);
    if (bits < MinBits)
        return base::Fail("its bit length " + std::to_string(bits) + " is below the smallest RSA key used here, "
                          + std::to_string(MinBits) + " bits");
    // A private blob stores each prime in bitlen/16 bytes, so CryptoAPI reads
    // only multiples of 16 there; the public blob needs whole bytes.
    if (bits % (isPrivate ? 16 : 8) != 0)
        return base::Fail("its bit length " + std::to_string(bits) + " is not one a key blob holds");
    if (bytes.size() != ExpectedSize(isPrivate, bits))
        return base::Fail("its bit length " + std::to_string(bits) + " does not match its "
                          + std::to_string(bytes.size()) + " bytes");
    const std::uint32_t exponent = Word(bytes, 16);
    if (exponent < 3 || exponent % 2 == 0)
        return base::Fail("the public exponent is " + std::to_string(exponent));
    const std::size_t full = bits / 8;
    const auto modulus = bytes.subspan(HeaderSize, full);
    if (modulus.front() % 2 == 0)
        return base::Fail("the modulus is even");
    if ((modulus.back() & 0x80) == 0)
        return base::Fail("the modulus is shorter than its bit length " + std::to_string(bits));
    const BlobNumbers numbers = ReadNumbers(bytes, bits, isPrivate);
    if (!numbers.complete(isPrivate))
        return base::Fail("OpenSSL could not read its numbers");
    if (isPrivate) {
        if (base::Status parts = CheckPrivateParts(numbers); !parts)
            return base::Fail(parts.reason());
    }
    PkeyHolder key = KeyOf(numbers, isPrivate);
    if (!key)
        return base::Fail("OpenSSL cannot read it as an RSA key");
    return key;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Big-endian, as OpenPGP stores its numbers.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes)
        value = (value << 8) | byte;
    return value;
}

// A binary OpenPGP key (RFC 4880, RFC 9580) that starts with a secret key
// packet: packets of definite length that end exactly at the end of the file.
bool IsBinaryOpenPgpSecretKey(std::span<const std::uint8_t> bytes)
{
    constexpr unsigned SecretKeyTag = 5;
    // What follows a secret key in every export: a signature, a secret
    // subkey, a user id or a user attribute.
    constexpr unsigned Followers[] = {2, 7, 13, 17};
    std::size_t at = 0;
    bool first = true;
    bool followed = false;
    while (at < bytes.size()) {
        const std::uint8_t header = bytes[at++];
        if ((header & 0x80) == 0)
            return false;
        unsigned tag = 0;
        std::size_t lengthBytes = 0;
        std::size_t length = 0;
        const std::size_t left = bytes.size() - at;
        if (header & 0x40) {
            tag = header & 0x3F;
            if (left < 1)
                return false;
            const std::uint8_t octet = bytes[at];
            if (octet < 192) {
                lengthBytes = 1;
                length = octet;
            } else if (octet < 224) {
                if (left < 2)
                    return false;
                lengthBytes = 2;
                length = ((octet - 192u) << 8) + bytes[at + 1] + 192u;
            } else if (octet == 255) {
                if (left < 5)
                    return false;
                lengthBytes = 5;
                length = BigEndian(bytes.subspan(at + 1, 4));
            } else {
                return false; // partial lengths are for data, never for keys
            }
        } else {
            tag = (header >> 2) & 0x0F;
            const unsigned type = header & 0x03;
            if (type == 3)
                return false; // indeterminate length
            lengthBytes = std::size_t{1} << type;
            if (left < lengthBytes)
                return false;
            length = BigEndian(bytes.subspan(at, lengthBytes));
        }
        at += lengthBytes;
        if (tag == 0 || length > bytes.size() - at)
            return false;
        if (first) {
            // Version 3 keeps two bytes of validity before the algorithm.
            if (tag != SecretKeyTag || length < 8)
                return false;
            const std::uint8_t version = bytes[at];
            const std::uint8_t algorithm = bytes[at + (version == 3 ? 7 : 5)];
            constexpr std::uint8_t algorithms[] = {1, 2, 3, 16, 17, 18, 19, 20, 22, 25, 26, 27, 28};
            if (version < 3 || version > 6 || std::find(std::begin(algorithms), std::end(algorithms), algorithm)
                                                   == std::end(algorithms))
                return false;
            first = false;
        } else if (std::find(std::begin(Followers), std::end(Followers), tag) != std::end(Followers)) {
            followed = true;
        }
        at += length;
    }
    return followed;
}

// The text formats, known by their words: NotAKey for any other text.
KeyKind TextFormat(std::span<const std::uint8_t> bytes)
{
    const std::vector<std::string> labels = readers::PemLabels(bytes);
    const auto any = [&](auto test) { return std::any_of(labels.begin(), labels.end(), test); };
    if (any([](const std::string &label) { return label == "OPENSSH PRIVATE KEY"; }))
        return KeyKind::OpenSshPrivateKey;
    if (any([](const std::string &label) { return label == "PGP PRIVATE KEY BLOCK"; }))
        return KeyKind::OpenPgpSecretKey;
    if (any([](const std::string &label) { return label.ends_with("PRIVATE KEY"); }))
        return KeyKind::PemPrivateKey;
    if (any([](const std::string &label) { return label.ends_with("PUBLIC KEY"); }))
        return KeyKind::PemPublicKey;
    if (StartsWith(bytes, "PuTTY-User-Key-File-"))
        return KeyKind::PuttyPrivateKey;
    std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    // The UTF-8 BOM Windows editors put first.
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    const std::string_view trimmed = text.substr(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    if (readers::IsJwkPrivateKey(trimmed))
        return KeyKind::JwkPrivateKey;
    if (readers::IsXmlPrivateKey(trimmed))
        return KeyKind::XmlPrivateKey;
    // RFC 4716's armour has four dashes and a space; the private form is SSH.com's.
    for (auto at = text.find("---- BEGIN SSH2 "); at != std::string_view::npos; at = text.find("---- BEGIN SSH2 ", at + 1)) {
        const auto line = text.substr(at, text.find('\n', at) - at);
        if (line.find("PRIVATE KEY") != std::string_view::npos)
            return KeyKind::SshComPrivateKey;
    }
    // gpg-agent's key store: a canonical S-expression, or its extended text form.
    for (const std::string_view start : {"(11:private-key", "(21:protected-private-key"})
        if (StartsWith(bytes, start))
            return KeyKind::GnuPgAgentKey;
    for (const std::string_view line : {"Key: (private-key", "Key: (protected-private-key"}) {
        // Appended, not "\n" + a string: GCC 12 warns (-Wrestrict) of that in a Release build.
        std::string afterNewline = "\n";
        afterNewline += line;
        if (StartsWith(bytes, line) || text.find(afterNewline) != std::string_view::npos)
            return KeyKind::GnuPgAgentKey;
    }
    return KeyKind::NotAKey;
}

KeyKind OtherFormat(std::span<const std::uint8_t> bytes)
{
    if (const KeyKind text = TextFormat(bytes); text != KeyKind::NotAKey)
        return text;
    if (readers::IsPvk(bytes))
        return KeyKind::PvkPrivateKey;
    if (IsBinaryOpenPgpSecretKey(bytes))
        return KeyKind::OpenPgpSecretKey;
    if (readers::IsPkcs12(bytes))
        return KeyKind::Pkcs12Store;
    return readers::IsDerPrivateKey(bytes) ? KeyKind::DerPrivateKey : KeyKind::NotAKey;
}

} // namespace

KeyContent ReadKeyContent(std::span<const std::uint8_t> bytes)
{
    KeyContent content;
    content.size = bytes.size();
    // No file, no OpenSSL: the window starts in an empty folder without
    // initialising it.
    if (bytes.empty())
        return content;
    const ErrorQueueGuard errors;
    // The type byte of a whole header decides what a blob claims to be: even a
    // damaged private key is never taken for anything but a private key.
    if (IsOtherKeyBlobHeader(bytes)) {
        const bool isPrivate = bytes[0] == PrivateBlobType;
        content.kind = isPrivate ? KeyKind::DamagedPrivateKey : KeyKind::DamagedPublicKey;
        content.problem = Word(bytes, 4) == CalgDssSign ? "it holds a DSS key, not an RSA key"
                                                        : "it holds a Diffie-Hellman key, not an RSA key";
    } else if (IsBlobHeader(bytes)) {
        const bool isPrivate = bytes[0] == PrivateBlobType;
        if (base::Result<PkeyHolder> key = BlobKey(bytes, isPrivate); key) {
            content.kind = isPrivate ? KeyKind::PrivateKey : KeyKind::PublicKey;
            content.key = std::move(*key);
            content.bits = EVP_PKEY_get_bits(content.key.get());
        } else {
            content.kind = isPrivate ? KeyKind::DamagedPrivateKey : KeyKind::DamagedPublicKey;
            content.problem = key.reason();
        }
    } else if (const std::optional<SecretBytes> text = Utf8OfUtf16Text(bytes)) {
        // Only the text formats: no tool writes a blob or DER as UTF-16.
        content.kind = TextFormat(*text);
    } else {
        content.kind = OtherFormat(bytes);
    }
    return content;
}

std::optional<SecretBytes> Utf8OfUtf16Text(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    const bool little = bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (!little && !(bytes[0] == 0xFE && bytes[1] == 0xFF))
        return std::nullopt;
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        const std::uint32_t first = bytes[at], second = bytes[at + 1];
        return little ? first | (second << 8) : (first << 8) | second;
    };
    SecretBytes text;
    text.reserve(bytes.size() / 2 * 3);
    for (std::size_t at = 2; at < bytes.size(); at += 2) {
        std::uint32_t code = unit(at);
        if (code >= 0xDC00 && code <= 0xDFFF)
            return std::nullopt; // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            at += 2;
            if (at >= bytes.size() || unit(at) < 0xDC00 || unit(at) > 0xDFFF)
                return std::nullopt; // a high surrogate alone
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(at) - 0xDC00);
        }
        if (code < 0x80) {
            text.push_back(static_cast<std::uint8_t>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<std::uint8_t>(0xC0 | (code >> 6)));
            text.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<std::uint8_t>(0xE0 | (code >> 12)));
            text.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<std::uint8_t>(0xF0 | (code >> 18)));
            text.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

std::string DescribeContent(const KeyContent &content)
{
    switch (content.kind) {
    case KeyKind::Nothing: return "nothing";
    case KeyKind::PublicKey: return "a " + std::to_string(content.bits) + "-bit public key blob";
    case KeyKind::PrivateKey: return "a " + std::to_string(content.bits) + "-bit private key blob";
    case KeyKind::DamagedPublicKey: return "a damaged public key blob (" + content.problem + ")";
    case KeyKind::DamagedPrivateKey: return "a damaged private key blob (" + content.problem + ")";
    case KeyKind::PemPrivateKey: return "a PEM private key";
    case KeyKind::PemPublicKey: return "a PEM public key";
    case KeyKind::OpenSshPrivateKey: return "an OpenSSH private key";
    case KeyKind::DerPrivateKey: return "a DER private key";
    case KeyKind::Pkcs12Store: return "a PKCS#12 key store";
    case KeyKind::JwkPrivateKey: return "a JWK private key";
    case KeyKind::XmlPrivateKey: return "an XML private key";
    case KeyKind::PvkPrivateKey: return "a PVK private key";
    case KeyKind::PuttyPrivateKey: return "a PuTTY private key";
    case KeyKind::OpenPgpSecretKey: return "an OpenPGP secret key";
    case KeyKind::SshComPrivateKey: return "an SSH.com private key";
    case KeyKind::GnuPgAgentKey: return "a GnuPG agent private key";
    case KeyKind::NotAKey: break;
    }
    return std::to_string(content.size) + (content.size == 1 ? " byte that is not a key" : " bytes that are not a key");
}

bool IsKeyBlob(KeyKind kind)
{
    return kind == KeyKind::PublicKey || kind == KeyKind::PrivateKey || kind == KeyKind::DamagedPublicKey
           || kind == KeyKind::DamagedPrivateKey;
}

bool HoldsPrivateKey(KeyKind kind)
{
    return kind == KeyKind::PrivateKey || kind == KeyKind::DamagedPrivateKey || kind == KeyKind::PemPrivateKey
           || kind == KeyKind::OpenSshPrivateKey || kind == KeyKind::DerPrivateKey || kind == KeyKind::PvkPrivateKey
           || kind == KeyKind::PuttyPrivateKey || kind == KeyKind::OpenPgpSecretKey || kind == KeyKind::SshComPrivateKey
           || kind == KeyKind::GnuPgAgentKey || kind == KeyKind::Pkcs12Store || kind == KeyKind::JwkPrivateKey
           || kind == KeyKind::XmlPrivateKey;
}

} // namespace keys
