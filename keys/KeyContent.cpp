#include "KeyContent.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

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
// OpenSSL's smallest RSA key, up to the largest a CryptoAPI provider makes.
constexpr std::uint32_t MinBits = 512;
constexpr std::uint32_t MaxBits = 16384;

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

PkeyHolder Decode(std::span<const std::uint8_t> bytes, bool isPrivate)
{
    EVP_PKEY *raw = nullptr;
    // OpenSSL's MSBLOB decoder gives a key its encoders can write.
    const DecoderHolder ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "MSBLOB", nullptr, "RSA",
                                                       isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, nullptr,
                                                       nullptr));
    const unsigned char *in = bytes.data();
    std::size_t length = bytes.size();
    const bool decoded = ctx && OSSL_DECODER_from_data(ctx.get(), &in, &length) == 1;
    PkeyHolder key(raw);
    return decoded ? std::move(key) : nullptr;
}

// Whether the parts of a private blob make one key: its primes give its
// modulus, its private exponent inverts the public one modulo each prime less
// one, and the CRT values are d mod (p-1), d mod (q-1) and q^-1 mod p.
// Written out rather than EVP_PKEY_pairwise_check, which also proves both
// primes prime: minutes for a 16384-bit key, and nothing that a changed prime
// would not already show by no longer giving the modulus.
std::optional<std::string> PrivatePartsProblem(std::span<const std::uint8_t> bytes, std::uint32_t bits)
{
    const std::size_t full = bits / 8;
    const std::size_t half = (bits + 15) / 16;
    std::size_t at = HeaderSize;
    const auto next = [&](std::size_t size) {
        BignumHolder value = LittleEndian(bytes.subspan(at, size));
        at += size;
        return value;
    };
    const BignumHolder n = next(full), p = next(half), q = next(half), dmp1 = next(half), dmq1 = next(half),
                       iqmp = next(half), d = next(full);
    const BignumHolder e(BN_new()), product(BN_new()), p1(BN_new()), q1(BN_new()), left(BN_new());
    const std::unique_ptr<BN_CTX, OpenSslDeleter<BN_CTX_free>> ctx(BN_CTX_new());
    const bool made = n && p && q && dmp1 && dmq1 && iqmp && d && e && product && p1 && q1 && left && ctx
                      && BN_set_word(e.get(), Word(bytes, 16)) == 1
                      && BN_mul(product.get(), p.get(), q.get(), ctx.get()) == 1;
    if (!made)
        return std::string("OpenSSL could not read its numbers");
    if (BN_cmp(product.get(), n.get()) != 0)
        return std::string("the private key's primes do not give its modulus");
    const auto is = [](const BIGNUM *value, const BIGNUM *expected) { return BN_cmp(value, expected) == 0; };
    const bool parts = BN_sub(p1.get(), p.get(), BN_value_one()) == 1 && BN_sub(q1.get(), q.get(), BN_value_one()) == 1
                       && BN_mul(product.get(), e.get(), d.get(), ctx.get()) == 1
                       && BN_mod(left.get(), product.get(), p1.get(), ctx.get()) == 1 && BN_is_one(left.get())
                       && BN_mod(left.get(), product.get(), q1.get(), ctx.get()) == 1 && BN_is_one(left.get())
                       && BN_mod(left.get(), d.get(), p1.get(), ctx.get()) == 1 && is(left.get(), dmp1.get())
                       && BN_mod(left.get(), d.get(), q1.get(), ctx.get()) == 1 && is(left.get(), dmq1.get())
                       && BN_mod_mul(left.get(), iqmp.get(), q.get(), p.get(), ctx.get()) == 1 && BN_is_one(left.get());
    if (!parts)
        return std::string("the private key's parts do not belong together");
    return std::nullopt;
}

// Why a blob of this type is not a sound key, or nothing; `key` gets the key.
std::optional<std::string> BlobProblem(std::span<const std::uint8_t> bytes, bool isPrivate, PkeyHolder &key)
{
    if (bytes.size() < HeaderSize)
        return "only " + std::to_string(bytes.size()) + " bytes, shorter than a blob header";
    const std::uint32_t algorithm = Word(bytes, 4);
    if (bytes[1] != BlobVersion || bytes[2] != 0 || bytes[3] != 0
        || (algorithm != CalgRsaKeyExchange && algorithm != CalgRsaSignature))
        return std::string("its header is not that of an RSA key blob");
    if (Word(bytes, 8) != (isPrivate ? PrivateMagic : PublicMagic))
        return std::string("its RSA magic is wrong");
    const std::uint32_t bits = Word(bytes, 12);
    // A private blob stores each prime in bitlen/16 bytes, so CryptoAPI reads
    // only multiples of 16 there; the public blob needs whole bytes.
    if (bits < MinBits || bits > MaxBits || bits % (isPrivate ? 16 : 8) != 0)
        return "its bit length " + std::to_string(bits) + " is not one a key blob holds";
    if (bytes.size() != ExpectedSize(isPrivate, bits))
        return "its bit length " + std::to_string(bits) + " does not match its " + std::to_string(bytes.size())
               + " bytes";
    const std::uint32_t exponent = Word(bytes, 16);
    if (exponent < 3 || exponent % 2 == 0)
        return "the public exponent is " + std::to_string(exponent);
    const std::size_t full = bits / 8;
    const auto modulus = bytes.subspan(HeaderSize, full);
    if (modulus.front() % 2 == 0)
        return std::string("the modulus is even");
    if ((modulus.back() & 0x80) == 0)
        return "the modulus is shorter than its bit length " + std::to_string(bits);
    if (isPrivate) {
        if (auto problem = PrivatePartsProblem(bytes, bits))
            return problem;
    }
    key = Decode(bytes, isPrivate);
    if (!key)
        return std::string("OpenSSL cannot read it as an RSA key");
    return std::nullopt;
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

bool IsDerPrivateKey(std::span<const std::uint8_t> bytes)
{
    // DER starts with a SEQUENCE; an encrypted PKCS#8 key is an X509_SIG.
    if (bytes.empty() || bytes[0] != 0x30 || bytes.size() > static_cast<std::size_t>(LONG_MAX))
        return false;
    const auto length = static_cast<long>(bytes.size());
    const unsigned char *in = bytes.data();
    const PkeyHolder key(d2i_AutoPrivateKey(nullptr, &in, length));
    if (key)
        return true;
    in = bytes.data();
    const std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>> encrypted(d2i_X509_SIG(nullptr, &in, length));
    if (encrypted != nullptr && in == bytes.data() + bytes.size())
        return true;
    // A PKCS#12 key store holds its private key inside, encrypted or not.
    in = bytes.data();
    const std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12_free>> store(d2i_PKCS12(nullptr, &in, length));
    return store != nullptr;
}

KeyKind OtherFormat(std::span<const std::uint8_t> bytes)
{
    const std::vector<std::string> labels = PemLabels(bytes);
    const auto any = [&](auto test) { return std::any_of(labels.begin(), labels.end(), test); };
    if (any([](const std::string &label) { return label == "OPENSSH PRIVATE KEY"; }))
        return KeyKind::OpenSshPrivateKey;
    if (any([](const std::string &label) { return label.ends_with("PRIVATE KEY"); }))
        return KeyKind::PemPrivateKey;
    if (any([](const std::string &label) { return label.ends_with("PUBLIC KEY"); }))
        return KeyKind::PemPublicKey;
    return IsDerPrivateKey(bytes) ? KeyKind::DerPrivateKey : KeyKind::NotAKey;
}

} // namespace

KeyContent ReadKeyContent(std::span<const std::uint8_t> bytes)
{
    KeyContent content;
    content.size = bytes.size();
    if (bytes.empty())
        return content;
    // The type byte decides what a blob claims to be: even a damaged private
    // key is never taken for anything but a private key.
    if (bytes[0] == PublicBlobType || bytes[0] == PrivateBlobType) {
        const bool isPrivate = bytes[0] == PrivateBlobType;
        if (auto problem = BlobProblem(bytes, isPrivate, content.key)) {
            content.kind = isPrivate ? KeyKind::DamagedPrivateKey : KeyKind::DamagedPublicKey;
            content.problem = std::move(*problem);
            content.key.reset();
        } else {
            content.kind = isPrivate ? KeyKind::PrivateKey : KeyKind::PublicKey;
            content.bits = EVP_PKEY_get_bits(content.key.get());
        }
    } else {
        content.kind = OtherFormat(bytes);
    }
    // Failures are told by the result; no stale errors are left for later calls.
    ERR_clear_error();
    return content;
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
    case KeyKind::DerPrivateKey: return "a DER private key or key store";
    case KeyKind::NotAKey: break;
    }
    return std::to_string(content.size) + (content.size == 1 ? " byte that is not a key" : " bytes that are not a key");
}

bool HoldsPrivateKey(KeyKind kind)
{
    return kind == KeyKind::PrivateKey || kind == KeyKind::DamagedPrivateKey || kind == KeyKind::PemPrivateKey
           || kind == KeyKind::OpenSshPrivateKey || kind == KeyKind::DerPrivateKey;
}
