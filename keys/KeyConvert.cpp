/*
 * Turns OpenSSL keys into PEM, DER and CryptoAPI blobs, and PEM or DER bytes back into blobs. An
 * import decodes the bytes into an OpenSSL key and hands it to BlobsOfPrivateKey or
 * BlobOfPublicKey. There the key type and the numbers are checked first, the blob is exported
 * next, and the finished blob is read back with ReadKeyContent before it is returned. Every number
 * of a key is fetched through KeyNumber. Nothing is kept between calls; the one shared object is
 * the PassphraseAsk that links DecodePrivateKey to its callback.
 */
#include "KeyConvert.h"

#include "Crypt_RSA.h"
#include "DerivationCost.h"
#include "KeyContent.h"
#include "KeySizes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/params.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <cstring>

namespace keys {

namespace {

std::optional<SecretBytes> Encode(const EVP_PKEY &key, int selection, const char *structure, KeyFormat format)
{
    const ErrorQueueGuard errors;
    const EncoderHolder ctx(OSSL_ENCODER_CTX_new_for_pkey(&key, selection, format == KeyFormat::Pem ? "PEM" : "DER",
                                                       structure, nullptr));
    unsigned char *data = nullptr;
    std::size_t length = 0;
    // A context can exist without any encoder for this selection and structure, so the count is
    // tested as well as the pointer. Since data starts null, OpenSSL allocates the output itself.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0
        || OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1)
        return std::nullopt;
    // The bytes may be a private key, so OpenSSL's buffer is wiped as it is freed, once they have
    // been copied out.
    SecretBytes out(data, data + length);
    OPENSSL_clear_free(data, length);
    return out;
}

BignumHolder Param(const EVP_PKEY &key, const char *name) { return KeyNumber(key, name); }

// Carries the source into the decoder's callback and two flags back out, from which
// DecodePrivateKey chooses its failure reason. The source is borrowed and must outlive the
// decoding.
struct PassphraseAsk {
    const PassphraseSource *source;
    bool asked = false;
    bool nobodyToAsk = false;
};

int GivePassphrase(char *pass, std::size_t size, std::size_t *length, const OSSL_PARAM[], void *arg)
{
    auto &ask = *static_cast<PassphraseAsk *>(arg);
    // The decoder may try several readers; the user is asked once.
    if (ask.nobodyToAsk)
        return 0;
    // Set before the source is called, so it is true even when no passphrase comes back. To the
    // caller it means that the bytes held an encrypted key.
    ask.asked = true;
    const std::optional<SecretString> given = (*ask.source)();
    if (!given) {
        ask.nobodyToAsk = true;
        return 0;
    }
    // No terminator is written, so a passphrase of exactly size bytes still fits. A longer one is
    // refused rather than cut short.
    const bool fits = given->size() <= size;
    if (fits) {
        std::memcpy(pass, given->data(), given->size());
        *length = given->size();
    }
    return fits ? 1 : 0;
}

// Why a CryptoAPI provider would refuse this RSA modulus and public exponent, or nothing.
base::Status CheckNumbers(const BIGNUM &n, const BIGNUM &e)
{
    // A private blob gives each prime bits / 16 bytes, so the length must divide evenly: 2048
    // gives 128 bytes, while 2047 leaves 15 over and is refused.
    const int bits = BN_num_bits(&n);
    if (bits % 16 != 0)
        return base::Fail("its modulus is " + std::to_string(bits) + " bits long, not a multiple of 16 bits");
    if (bits < static_cast<int>(keys::MinKeyBits) || bits > static_cast<int>(keys::MaxKeyBits))
        return base::Fail("its modulus is " + std::to_string(bits) + " bits long; key blobs hold "
                          + std::to_string(keys::MinKeyBits) + " to " + std::to_string(keys::MaxKeyBits) + " bits");
    // Digits only for an exponent of a line's length: a hostile one has thousands.
    if (BN_num_bits(&e) > 64)
        return base::Fail("its public exponent of " + std::to_string(BN_num_bits(&e)) + " bits does not fit in 32 bits");
    // The blob's exponent field has 32 bits: 4294967295 passes, 4294967296 needs 33 bits and is
    // refused. At most 64 bits get this far, so the message holds no more than 20 digits.
    if (BN_num_bits(&e) > 32)
        return base::Fail("its public exponent " + std::string(OpenSslString(BN_bn2dec(&e)).get())
                          + " does not fit in 32 bits");
    return {};
}

// Why a CryptoAPI provider would refuse this RSA private key, or nothing.
base::Status CheckBlobKey(const EVP_PKEY &key)
{
    const BignumHolder n = Param(key, OSSL_PKEY_PARAM_RSA_N);
    const BignumHolder e = Param(key, OSSL_PKEY_PARAM_RSA_E);
    const BignumHolder d = Param(key, OSSL_PKEY_PARAM_RSA_D);
    const BignumHolder p = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const BignumHolder q = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (!n || !e)
        return base::Fail("the RSA key is incomplete");
    if (!d || !p || !q)
        return base::Fail("it holds only a public key; a private key is needed");
    // A third factor shows a multi-prime key, whose further primes would be lost in a blob with
    // fields for two.
    if (Param(key, OSSL_PKEY_PARAM_RSA_FACTOR3))
        return base::Fail("it has more than two primes, which a key blob cannot hold");
    if (base::Status numbers = CheckNumbers(*n, *e); !numbers)
        return numbers;
    const int bits = BN_num_bits(n.get());
    // Each prime has a fixed field of half the modulus. For a 2048-bit modulus both must have 1024
    // bits; primes of 1030 and 1018 bits are refused even though their product may have the right
    // length.
    if (BN_num_bits(p.get()) != bits / 2 || BN_num_bits(q.get()) != bits / 2)
        return base::Fail("its primes are " + std::to_string(BN_num_bits(p.get())) + " and "
                          + std::to_string(BN_num_bits(q.get())) + " bits long, not each exactly half of the "
                          + std::to_string(bits) + "-bit modulus");
    return {};
}

// "it is an EC key", "it is a DSA key": the article as the letters are spoken.
std::string NotRsa(const EVP_PKEY &key)
{
    const std::string name = EVP_PKEY_get0_type_name(&key);
    // Only the first character decides: "X25519" gets "an" and "DSA" gets "a".
    const bool vowelSound = !name.empty() && std::string_view("AEFHILMNORSX").find(name.front()) != std::string_view::npos;
    return std::string(vowelSound ? "it is an " : "it is a ") + name + " key, not an RSA key";
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    // The size is compared first, because std::equal would otherwise read past the end of a short
    // input.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

BignumHolder KeyNumber(const EVP_PKEY &key, const char *name)
{
    const ErrorQueueGuard errors;
    // Its size first (no buffer), then the number into one of that size.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(name, nullptr, 0), OSSL_PARAM_construct_end()};
    // A key that lacks the number can leave the parameter untouched without the call failing, so
    // the modified mark is tested too. With no buffer given, return_size is the length needed.
    if (EVP_PKEY_get_params(&key, params) != 1 || !OSSL_PARAM_modified(params) || params[0].return_size == 0)
        return nullptr;
    SecretBytes buffer(params[0].return_size);
    // The parameter only borrows the buffer, which must stay alive until OSSL_PARAM_get_BN has
    // made its own BIGNUM from it.
    params[0] = OSSL_PARAM_construct_BN(name, buffer.data(), buffer.size());
    BIGNUM *value = nullptr;
    if (EVP_PKEY_get_params(&key, params) != 1 || OSSL_PARAM_get_BN(params, &value) != 1)
        return nullptr;
    return BignumHolder(value);
}

std::optional<SecretBytes> ExportPublicKey(const EVP_PKEY &key, KeyFormat format)
{
    return Encode(key, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", format);
}

std::optional<SecretBytes> ExportPrivateKey(const EVP_PKEY &key, KeyFormat format)
{
    return Encode(key, EVP_PKEY_KEYPAIR, "PrivateKeyInfo", format);
}

base::Result<ImportedPair> ImportPrivateKey(std::span<const std::uint8_t> encoded, const PassphraseSource &passphrase)
{
    return DecodePrivateKey(encoded, passphrase).pair;
}

PrivateImportResult DecodePrivateKey(std::span<const std::uint8_t> encoded, const PassphraseSource &passphrase)
{
    const ErrorQueueGuard errors;
    // Before any passphrase is asked for or any key derived.
    if (base::Status cost = CheckDerivationCost(encoded); !cost)
        return {true, base::Fail(cost.reason())};
    EVP_PKEY *raw = nullptr;
    // Any key type, so that a key that is not RSA can be named as such.
    const DecoderHolder ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, nullptr, nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr,
                                                       nullptr));
    if (!ctx)
        return {true, base::Fail("OpenSSL has no key decoders")};
    PassphraseAsk ask{&passphrase};
    OSSL_DECODER_CTX_set_passphrase_cb(ctx.get(), GivePassphrase, &ask);
    // The decoder moves both variables forward as it reads, so it works on copies of the span's
    // pointer and length.
    const unsigned char *data = encoded.data();
    std::size_t length = encoded.size();
    const bool decoded = OSSL_DECODER_from_data(ctx.get(), &data, &length) == 1;
    // Taken into the holder before the result is tested, so that a key left behind by a failed
    // decoding is freed as well.
    const PkeyHolder key(raw);
    if (!decoded || !key) {
        // This must come before the test of asked: when there is nobody to ask both flags are set,
        // and the other order would report a wrong passphrase.
        if (ask.nobodyToAsk)
            return {true, base::Fail("the key is encrypted and there is no terminal to ask for its passphrase")};
        if (ask.asked)
            return {true, base::Fail("the passphrase is wrong or the encrypted key is damaged")};
        // The one result with decoded false: no key was read and no passphrase was requested, so a
        // caller may go on to other formats.
        return {false, base::Fail("not a key in PEM or DER")};
    }
    // decoded stays true even when the key is refused, for example an EC key, and the pair then
    // carries that reason.
    return {true, BlobsOfPrivateKey(*key)};
}

base::Result<ImportedPair> BlobsOfPrivateKey(const EVP_PKEY &key)
{
    const ErrorQueueGuard errors;
    // RSA-PSS is a separate key type to OpenSSL, so such a key is refused here as "an RSA-PSS
    // key".
    if (!EVP_PKEY_is_a(&key, "RSA"))
        return base::Fail(NotRsa(key));
    if (base::Status fits = CheckBlobKey(key); !fits)
        return base::Fail(fits.reason());
    ImportedPair pair;
    if (!ExportKeyBlob(key, KeyBlobType::PublicKeyBlob, pair.publicBlob)
        || !ExportKeyBlob(key, KeyBlobType::PrivateKeyBlob, pair.privateBlob))
        return base::Fail("OpenSSL could not write it as key blobs");
    // What every command will ask of the key files, asked before they are written.
    const KeyContent written = ReadKeyContent(pair.privateBlob);
    // Only the private blob is read back. That reading also finds out whether the private parts
    // belong to the modulus and exponent, which the length checks above cannot tell.
    if (written.kind != KeyKind::PrivateKey)
        return base::Fail("it is not a sound RSA key: " + written.problem);
    return pair;
}

base::Result<KeyBlob> BlobOfPublicKey(const EVP_PKEY &key)
{
    const ErrorQueueGuard errors;
    if (!EVP_PKEY_is_a(&key, "RSA"))
        return base::Fail(NotRsa(key));
    const BignumHolder n = Param(key, OSSL_PKEY_PARAM_RSA_N);
    const BignumHolder e = Param(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e)
        return base::Fail("the RSA key is incomplete");
    // The same limits as for a private key, but nothing is asked about primes, so a key pair is
    // accepted too and yields its public half.
    if (base::Status numbers = CheckNumbers(*n, *e); !numbers)
        return base::Fail(numbers.reason());
    KeyBlob blob;
    if (!ExportKeyBlob(key, KeyBlobType::PublicKeyBlob, blob))
        return base::Fail("OpenSSL could not write it as a key blob");
    // What every command will ask of the key file, asked before it is written.
    const KeyContent written = ReadKeyContent(blob);
    if (written.kind != KeyKind::PublicKey)
        return base::Fail("it is not a sound RSA key: " + written.problem);
    return blob;
}

std::optional<PublicNumbers> PublicNumbersOf(const KeyBlob &blob)
{
    const base::Result<PkeyHolder> key = KeyFromBlob(blob, false);
    if (!key)
        return std::nullopt;
    // The first star opens the result and the second the holder, which selects the overload for a
    // key already read.
    return PublicNumbersOf(**key);
}

std::optional<PublicNumbers> PublicNumbersOf(const EVP_PKEY &key)
{
    const BignumHolder n = Param(key, OSSL_PKEY_PARAM_RSA_N);
    const BignumHolder e = Param(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e)
        return std::nullopt;
    const OpenSslString modulus(BN_bn2hex(n.get()));
    const OpenSslString exponent(BN_bn2dec(e.get()));
    const OpenSslString exponentHex(BN_bn2hex(e.get()));
    if (!modulus || !exponent || !exponentHex)
        return std::nullopt;
    // As OpenSSL prints it: "0x10001", not "010001".
    std::string hex = exponentHex.get();
    // BN_bn2hex writes whole bytes, so 65537 arrives as "010001" and loses one zero. If every
    // digit is zero the search returns npos, and the minimum with size - 1 keeps the last digit
    // instead of emptying the string.
    hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
    return PublicNumbers{exponent.get(), hex, modulus.get()};
}

PublicImportResult ImportPublicKey(std::span<const std::uint8_t> encoded)
{
    const ErrorQueueGuard errors;
    EVP_PKEY *raw = nullptr;
    // Public keys only: a private key file is never taken for its public half.
    // Any key type and structure: SubjectPublicKeyInfo or PKCS#1 RSAPublicKey.
    const DecoderHolder ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, nullptr, nullptr, nullptr, EVP_PKEY_PUBLIC_KEY,
                                                       nullptr, nullptr));
    if (!ctx)
        return {false, base::Fail("OpenSSL has no key decoders")};
    const unsigned char *data = encoded.data();
    std::size_t length = encoded.size();
    const bool decoded = OSSL_DECODER_from_data(ctx.get(), &data, &length) == 1;
    const PkeyHolder key(raw);
    if (!decoded || !key)
        return {false, base::Fail("not a public key in PEM or DER")};
    // From here on a public key was found, so a refusal such as an unsuitable modulus length is
    // reported with decoded true.
    return {true, BlobOfPublicKey(*key)};
}

OpenSshKey OpenSshKeyKind(std::span<const std::uint8_t> encoded)
{
    // OpenSSH's own formats, which OpenSSL does not read; leading blank lines
    // are allowed as they are in PEM.
    const auto start = std::find_if(encoded.begin(), encoded.end(), [](std::uint8_t c) { return !std::isspace(c); });
    const std::span<const std::uint8_t> text(start, encoded.end());
    if (ReadKeyContent(encoded).kind == KeyKind::OpenSshPrivateKey)
        return OpenSshKey::PrivateKey;
    // The trailing space demands the whole type name, so "ssh-rsa-cert-..." does not match
    // "ssh-rsa ". The ECDSA prefix has no space because the curve's name follows it. Input of
    // blanks alone leaves an empty text and matches nothing.
    for (const std::string_view type : {"ssh-rsa ", "ssh-ed25519 ", "ssh-dss ", "ecdsa-sha2-"})
        if (StartsWith(text, type))
            return OpenSshKey::PublicKey;
    return OpenSshKey::None;
}

} // namespace keys
