/*
 * Writes an RSA key in the file formats of other tools and computes its OpenSSH fingerprint.
 * EncodeKey refuses impossible combinations of format, key half, passphrase and comment first,
 * then passes the key to the writer for that format. Plain PEM and DER go through the exporters of
 * KeyConvert, while encrypted PKCS#8, PKCS#1 and PVK are produced by OpenSSL calls made here. JWK,
 * XML and OpenSSH output is put together by hand from the big-endian bytes that Number returns.
 * The public key line and the fingerprint share OpenSshBlob, so both describe the same bytes.
 */
#include "KeyEncodings.h"

#include "DisplayPath.h"
#include "KeyConvert.h"
#include "LegacyProvider.h"
#include "OpenSslHolders.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace keys {

namespace {

using AlgorHolder = std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>>;
using Pkcs8InfoHolder = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the bytes are copied while the
// BIO is still alive. An empty BIO gives empty bytes, not a failure.
SecretBytes FromBio(BIO &bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(&bio, &data);
    return length > 0 ? SecretBytes(data, data + length) : SecretBytes();
}

// A BIO whose buffer is wiped when freed: it holds private key bytes.
BioHolder SecretMemoryBio()
{
    BioHolder bio(BIO_new(BIO_s_secmem()));
    // Falls back to an ordinary memory BIO when the secure one cannot be made. The result is null
    // if that fails too, and Pvk tests for it.
    return bio ? std::move(bio) : BioHolder(BIO_new(BIO_s_mem()));
}

// Works as Encode in KeyConvert does, but takes OpenSSL's output and structure names directly and
// returns a reason on failure. EncodeKey uses it for PKCS#1.
base::Result<SecretBytes> Encoded(const EVP_PKEY &key, int selection, const char *output, const char *structure)
{
    const ErrorQueueGuard errors;
    const EncoderHolder ctx(OSSL_ENCODER_CTX_new_for_pkey(&key, selection, output, structure, nullptr));
    unsigned char *data = nullptr;
    std::size_t length = 0;
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0
        || OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1)
        return base::Fail("OpenSSL could not encode the key");
    SecretBytes out(data, data + length);
    // The buffer was allocated by OpenSSL and may hold a private key, so it is wiped as well as
    // freed.
    OPENSSL_clear_free(data, length);
    return out;
}

// Gives the exporters' empty optional a reason. The bytes are moved through, so no second copy of
// a private key is made.
base::Result<SecretBytes> Written(std::optional<SecretBytes> bytes)
{
    if (!bytes)
        return base::Fail("OpenSSL could not encode the key");
    return std::move(*bytes);
}

// PKCS#8 EncryptedPrivateKeyInfo: PBES2, PBKDF2 with HMAC-SHA256 named
// explicitly, a 16-byte salt (NIST SP 800-132 asks at least 128 bits) and
// AES-256-CBC with a random IV.
base::Result<SecretBytes> EncryptedPkcs8(const EVP_PKEY &key, bool pem, const SecretString &passphrase)
{
    const ErrorQueueGuard errors;
    // PKCS8_set0_pbe takes the length as an int, and a larger size would be changed by the cast
    // below.
    if (passphrase.size() > static_cast<std::size_t>(INT_MAX))
        return base::Fail("the passphrase is too long");
    const Pkcs8InfoHolder info(EVP_PKEY2PKCS8(&key));
    // The null salt with length 16 and the null IV make OpenSSL draw both at random, so encrypting
    // the same key twice gives different bytes.
    AlgorHolder scheme(PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), Pbkdf2Iterations, nullptr, 16, nullptr,
                                            NID_hmacWithSHA256, nullptr));
    if (!info || !scheme)
        return base::Fail("OpenSSL could not encrypt the key");
    const X509SigHolder encrypted(
        PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()), info.get(), scheme.get()));
    if (!encrypted)
        return base::Fail("OpenSSL could not encrypt the key");
    // Ownership passes only when PKCS8_set0_pbe succeeds. Releasing before the test would leak the
    // scheme on failure, and not releasing at all would free it twice.
    scheme.release(); // now the X509_SIG's
    // An ordinary memory BIO is enough, as the key is already encrypted when it is written here.
    const BioHolder bio(BIO_new(BIO_s_mem()));
    if (!bio || (pem ? PEM_write_bio_PKCS8(bio.get(), encrypted.get()) : i2d_PKCS8_bio(bio.get(), encrypted.get())) != 1)
        return base::Fail("OpenSSL could not encode the key");
    return FromBio(*bio);
}

int GivePvkPassphrase(char *buffer, int size, int, void *arg)
{
    const auto &passphrase = *static_cast<const SecretString *>(arg);
    // A negative size is caught before the cast, which would turn it into a huge one. The
    // passphrase is copied without a terminator, so one that fills the buffer exactly is accepted.
    if (size < 0 || passphrase.size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, passphrase.data(), passphrase.size());
    return static_cast<int>(passphrase.size());
}

base::Result<SecretBytes> Pvk(const EVP_PKEY &key, const SecretString *passphrase)
{
    const ErrorQueueGuard errors;
    const BioHolder bio = SecretMemoryBio();
    if (!bio)
        return base::Fail("OpenSSL could not encode the key");
    // Level 0 writes the key unencrypted. It needs no RC4, so this path works without the legacy
    // provider.
    if (!passphrase) {
        if (i2b_PVK_bio_ex(bio.get(), &key, 0, nullptr, nullptr, nullptr, nullptr) <= 0)
            return base::Fail("OpenSSL could not encode the key");
        return FromBio(*bio);
    }
    // Must stay alive until the PVK is written, because the cipher is looked up in this context.
    // The const_cast in the call below only suits the callback's void pointer; GivePvkPassphrase
    // reads the passphrase as const.
    const LegacyContext legacy;
    if (!legacy.get())
        return base::Fail("OpenSSL's legacy provider, which has PVK's RC4 cipher, could not be loaded");
    // Level 2: 128-bit RC4, what CryptoAPI's tools write.
    if (i2b_PVK_bio_ex(bio.get(), &key, 2, GivePvkPassphrase, const_cast<SecretString *>(passphrase), legacy.get(),
                       nullptr)
        <= 0)
        return base::Fail("OpenSSL could not encrypt the key");
    return FromBio(*bio);
}

// The key's number as unsigned big-endian bytes, at least `width` long
// (zeros in front); the shortest form for width 0.
std::optional<SecretBytes> Number(const EVP_PKEY &key, const char *name, int width = 0)
{
    const BignumHolder value = KeyNumber(key, name);
    if (!value)
        return std::nullopt;
    // The width is a minimum: with width 0 the exponent 65537 gives the three bytes 01 00 01, and
    // with width 128 a 127-byte number gets one zero in front. A number longer than the width
    // keeps its full length, so a caller with a fixed field must compare sizes, as Xml does.
    const int length = std::max(width, BN_num_bytes(value.get()));
    SecretBytes bytes(static_cast<std::size_t>(length));
    if (BN_bn2binpad(value.get(), bytes.data(), length) != length)
        return std::nullopt;
    return bytes;
}

std::string Base64(std::span<const std::uint8_t> bytes)
{
    // Four characters for each group of three bytes, rounded up, plus one for the terminator that
    // EVP_EncodeBlock writes. A 32-byte digest needs 4 * 11 + 1 = 45, and the resize below drops
    // the terminator to leave 44. The input's size must fit in an int.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The same encoding as Base64, but built in a SecretString, since the text of a private number is
// as secret as the number.
SecretString SecretBase64(std::span<const std::uint8_t> bytes)
{
    SecretString text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// RFC 4648's URL alphabet without padding, as JOSE has it.
SecretString Base64Url(std::span<const std::uint8_t> bytes)
{
    SecretString text = SecretBase64(bytes);
    // A 32-byte digest encodes to 44 characters with one '=', so 43 remain. The exponent 65537 is
    // three bytes, "AQAB", and has no padding to lose.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char &c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

struct Member {
    const char *name; // the JWK member
    const char *param; // OpenSSL's name of the number
};

// RFC 7518 6.3's members in its order.
constexpr Member PublicMembers[] = {{"n", OSSL_PKEY_PARAM_RSA_N}, {"e", OSSL_PKEY_PARAM_RSA_E}};
// Jwk writes the members in the order of this table.
constexpr Member PrivateMembers[] = {
    {"d", OSSL_PKEY_PARAM_RSA_D},          {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
    {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},    {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

// Written by hand, as info's JSON is: every value is base64url or a fixed
// word, so nothing needs escaping. One line: {"kty","kid","n","e", then the
// private members in RFC 7518's order}.
base::Result<SecretBytes> Jwk(const EVP_PKEY &key, bool privateKey)
{
    const ErrorQueueGuard errors;
    // Indexed like PublicMembers: 0 is n and 1 is e. The thumbprint below uses these positions
    // directly, so reordering that table would change every kid.
    std::array<SecretString, 2> publicValues;
    for (std::size_t i = 0; i < publicValues.size(); ++i) {
        const auto number = Number(key, PublicMembers[i].param);
        if (!number)
            return base::Fail("the RSA key is incomplete");
        publicValues[i] = Base64Url(*number);
    }
    // RFC 7638: the required members in lexicographic order, no whitespace.
    const std::string thumbprintInput = std::string("{\"e\":\"") + publicValues[1].c_str() + "\",\"kty\":\"RSA\",\"n\":\""
                                        + publicValues[0].c_str() + "\"}";
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    if (!EVP_Digest(thumbprintInput.data(), thumbprintInput.size(), digest.data(), nullptr, EVP_sha256(), nullptr))
        return base::Fail("OpenSSL could not hash the key");
    SecretString json = "{\"kty\":\"RSA\",\"kid\":\"";
    // The kid comes from the public numbers alone, so the private and the public JWK of one key
    // carry the same one.
    json += Base64Url(digest);
    json += "\"";
    for (std::size_t i = 0; i < publicValues.size(); ++i)
        json += SecretString(",\"") + PublicMembers[i].name + "\":\"" + publicValues[i] + "\"";
    if (privateKey) {
        for (const Member &member : PrivateMembers) {
            // One missing number fails the whole call, and the text built so far is dropped, so no
            // partial private key is returned.
            const auto number = Number(key, member.param);
            if (!number)
                return base::Fail("it holds only a public key; a private key is needed");
            json += SecretString(",\"") + member.name + "\":\"" + Base64Url(*number) + "\"";
        }
    }
    json += "}\n";
    return SecretBytes(json.begin(), json.end());
}

// RSA.ToXmlString of .NET (and Mono): Modulus and Exponent shortest; D as
// long as the modulus and P, Q, DP, DQ, InverseQ half as long, zeros in
// front, as its ExportParameters gives them and its ImportParameters demands.
base::Result<SecretBytes> Xml(const EVP_PKEY &key, bool privateKey)
{
    const ErrorQueueGuard errors;
    const auto modulus = Number(key, OSSL_PKEY_PARAM_RSA_N);
    const auto exponent = Number(key, OSSL_PKEY_PARAM_RSA_E);
    if (!modulus || !exponent)
        return base::Fail("the RSA key is incomplete");
    // Both widths are in bytes: a 2048-bit modulus gives 256 and 128. An odd length rounds up, so
    // 129 gives 65.
    const int whole = static_cast<int>(modulus->size());
    const int half = (whole + 1) / 2;
    SecretString xml = "<RSAKeyValue><Modulus>";
    xml += SecretBase64(*modulus) + "</Modulus><Exponent>" + SecretBase64(*exponent) + "</Exponent>";
    if (privateKey) {
        const struct {
            const char *element;
            const char *param;
            int width;
        } parts[] = {
            {"P", OSSL_PKEY_PARAM_RSA_FACTOR1, half},    {"Q", OSSL_PKEY_PARAM_RSA_FACTOR2, half},
            {"DP", OSSL_PKEY_PARAM_RSA_EXPONENT1, half}, {"DQ", OSSL_PKEY_PARAM_RSA_EXPONENT2, half},
            {"InverseQ", OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half}, {"D", OSSL_PKEY_PARAM_RSA_D, whole},
        };
        for (const auto &part : parts) {
            // Padding makes a short number fit its place: a DP of 127 bytes under a 2048-bit
            // modulus gets one zero in front. A 1030-bit prime takes 129 bytes instead of 128 and
            // is refused below.
            const auto number = Number(key, part.param, part.width);
            if (!number)
                return base::Fail("it holds only a public key; a private key is needed");
            // A number longer than its place (primes of unequal length) is
            // one .NET would refuse to import.
            if (static_cast<int>(number->size()) != part.width)
                return base::Fail("its primes are not each half as long as its modulus, which .NET's XML cannot hold");
            xml += SecretString("<") + part.element + ">" + SecretBase64(*number) + "</" + part.element + ">";
        }
    }
    xml += "</RSAKeyValue>\n";
    return SecretBytes(xml.begin(), xml.end());
}

// Appends a four-byte big-endian length and then the bytes, so "ssh-rsa" is preceded by 00 00 00
// 07. The size must fit in 32 bits.
void AppendSshString(std::vector<std::uint8_t> &blob, std::span<const std::uint8_t> bytes)
{
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (const int shift : {24, 16, 8, 0})
        blob.push_back(static_cast<std::uint8_t>(length >> shift));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
}

// RFC 4253 6.6's "ssh-rsa" blob: string "ssh-rsa", mpint e, mpint n.
std::optional<std::vector<std::uint8_t>> OpenSshBlob(const EVP_PKEY &key)
{
    const ErrorQueueGuard errors;
    const auto exponent = Number(key, OSSL_PKEY_PARAM_RSA_E);
    const auto modulus = Number(key, OSSL_PKEY_PARAM_RSA_N);
    if (!exponent || !modulus)
        return std::nullopt;
    std::vector<std::uint8_t> blob;
    constexpr std::string_view type = "ssh-rsa";
    AppendSshString(blob, std::span(reinterpret_cast<const std::uint8_t *>(type.data()), type.size()));
    // The exponent goes before the modulus, the reverse of JWK and XML. A different order would
    // give another blob and with it another fingerprint.
    for (const SecretBytes *number : {&*exponent, &*modulus}) {
        // An mpint is signed: a leading zero byte keeps the top bit from being a sign.
        SecretBytes mpint;
        // The first byte of a 2048-bit modulus has its top bit set, so 257 bytes are written. The
        // exponent 65537 starts with 01 and stays at three.
        if (!number->empty() && (number->front() & 0x80))
            mpint.push_back(0);
        mpint.insert(mpint.end(), number->begin(), number->end());
        AppendSshString(blob, mpint);
    }
    return blob;
}

} // namespace

// PVK is written for private keys only and OpenSSH for public keys only. An encoding not named in
// the switch counts as holding both.
bool EncodingHolds(KeyEncoding encoding, bool privateKey)
{
    switch (encoding) {
    case KeyEncoding::Pvk:
        return privateKey;
    case KeyEncoding::OpenSsh:
        return !privateKey;
    default:
        return true;
    }
}

// Speaks of the format alone. EncodeKey also demands a private key before it accepts a passphrase.
bool EncodingEncrypts(KeyEncoding encoding)
{
    return encoding == KeyEncoding::Pem || encoding == KeyEncoding::Der || encoding == KeyEncoding::Pvk;
}

base::Result<SecretBytes> EncodeKey(const EVP_PKEY &key, const EncodeRequest &request)
{
    // RSA-PSS keys have an id of their own and are refused here, before any writer sees them.
    if (EVP_PKEY_get_base_id(&key) != EVP_PKEY_RSA)
        return base::Fail("it is not an RSA key");
    if (!EncodingHolds(request.encoding, request.privateKey))
        return base::Fail(request.privateKey ? "the format has no private key" : "the format has no public key");
    // Refused rather than ignored, so a caller who gave a passphrase does not receive an
    // unencrypted file.
    if (request.passphrase && (!request.privateKey || !EncodingEncrypts(request.encoding)))
        return base::Fail("the format and kind of key cannot be encrypted");
    // A null pointer is the way to ask for no encryption. An empty passphrase is an error, not
    // another way to say the same.
    if (request.passphrase && request.passphrase->empty())
        return base::Fail("an empty passphrase encrypts nothing");
    if (!request.comment.empty() && request.encoding != KeyEncoding::OpenSsh)
        return base::Fail("only an OpenSSH public key has a comment");
    const bool pem = request.encoding == KeyEncoding::Pem || request.encoding == KeyEncoding::Pkcs1;
    const int selection = request.privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    switch (request.encoding) {
    case KeyEncoding::Pem:
    case KeyEncoding::Der: {
        const KeyFormat format = pem ? KeyFormat::Pem : KeyFormat::Der;
        if (request.passphrase)
            return EncryptedPkcs8(key, pem, *request.passphrase);
        return Written(request.privateKey ? ExportPrivateKey(key, format) : ExportPublicKey(key, format));
    }
    case KeyEncoding::Pkcs1:
    case KeyEncoding::Pkcs1Der:
        // For RSA "type-specific" means PKCS#1, and the selection decides between RSAPrivateKey
        // and RSAPublicKey.
        return Encoded(key, selection, pem ? "PEM" : "DER", "type-specific");
    case KeyEncoding::Pvk:
        return Pvk(key, request.passphrase);
    case KeyEncoding::Jwk:
        return Jwk(key, request.privateKey);
    case KeyEncoding::Xml:
        return Xml(key, request.privateKey);
    // Every other encoding has returned by now, so the code after the switch serves the OpenSSH
    // public key line alone.
    case KeyEncoding::OpenSsh:
        break;
    }
    // Steps through the comment one UTF-8 sequence at a time, and a length of 0 ends in refusal,
    // so i grows on every pass. An empty comment skips the loop. The key's line ends at its line
    // break, so the comment must not contain one.
    for (std::size_t i = 0; i < request.comment.size();) {
        std::uint32_t code = 0;
        const std::size_t length = base::Utf8Sequence(std::string_view(request.comment).substr(i), code);
        if (length == 0 || base::UnshownCharacter(code))
            return base::Fail("a comment is one line of UTF-8 text without control characters");
        i += length;
    }
    const auto blob = OpenSshBlob(key);
    if (!blob)
        return base::Fail("the RSA key is incomplete");
    // For a 2048-bit key with exponent 65537 the blob has 11 + 7 + 261 = 279 bytes, which makes
    // 372 characters of base64 without padding.
    std::string line = "ssh-rsa " + Base64(*blob);
    if (!request.comment.empty())
        line += " " + request.comment;
    line += "\n";
    return SecretBytes(line.begin(), line.end());
}

// Hashes the binary blob, not the text line, so a key's comment does not affect its fingerprint.
// The 32-byte digest becomes 43 characters once its single '=' is removed. Nothing is returned
// when the key lacks a public number or the hash fails.
std::optional<std::string> OpenSshFingerprint(const EVP_PKEY &key)
{
    const auto blob = OpenSshBlob(key);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    if (!blob || !EVP_Digest(blob->data(), blob->size(), digest.data(), nullptr, EVP_sha256(), nullptr))
        return std::nullopt;
    std::string text = Base64(digest);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

} // namespace keys
