#include "DerivationCost.h"

#include "OpenSslHolders.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>
#include <string_view>
#include <vector>

namespace keys {

namespace {

using SigHolder = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;
using Pbe2Holder = std::unique_ptr<PBE2PARAM, OpenSslDeleter<PBE2PARAM_free>>;
using Pbkdf2Holder = std::unique_ptr<PBKDF2PARAM, OpenSslDeleter<PBKDF2PARAM_free>>;
using ScryptHolder = std::unique_ptr<SCRYPT_PARAMS, OpenSslDeleter<SCRYPT_PARAMS_free>>;
using PbeHolder = std::unique_ptr<PBEPARAM, OpenSslDeleter<PBEPARAM_free>>;
using BioHolder = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;

void FreeOpenSslBytes(unsigned char *p) { OPENSSL_free(p); }
void FreeOpenSslText(char *p) { OPENSSL_free(p); }
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslDeleter<FreeOpenSslBytes>>;
using OpenSslText = std::unique_ptr<char, OpenSslDeleter<FreeOpenSslText>>;

constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();

// The integer's value; Unbounded for one that is negative or past 64 bits.
std::uint64_t Value(const ASN1_INTEGER *integer)
{
    std::uint64_t value = 0;
    if (integer == nullptr)
        return 0;
    if (ASN1_INTEGER_get_uint64(&value, integer) != 1) {
        ERR_clear_error();
        return Unbounded;
    }
    return value;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? Unbounded : product;
}

std::string Count(std::uint64_t value)
{
    return value == Unbounded ? "more than 2^64" : std::to_string(value);
}

template <class Holder> Holder Unpack(const ASN1_ITEM *item, const ASN1_TYPE *parameter)
{
    Holder unpacked(parameter ? static_cast<typename Holder::pointer>(ASN1_TYPE_unpack_sequence(item, parameter))
                              : nullptr);
    ERR_clear_error();
    return unpacked;
}

std::optional<std::string> IterationRefusal(std::uint64_t iterations, const char *what)
{
    if (iterations <= MaxPbkdf2Iterations)
        return std::nullopt;
    return "deriving its key would take " + Count(iterations) + " " + what + " iterations, over the "
           + std::to_string(MaxPbkdf2Iterations) + " accepted (key tools write thousands to hundreds of thousands)";
}

std::optional<std::string> ScryptRefusal(const SCRYPT_PARAMS &scrypt)
{
    const std::uint64_t n = Value(scrypt.costParameter);
    const std::uint64_t r = Value(scrypt.blockSize);
    const std::uint64_t p = Value(scrypt.parallelizationParameter);
    const std::uint64_t work = Times(Times(n, r), p);
    if (work > MaxScryptWork)
        return "deriving its key would take scrypt with N*r*p = " + Count(work) + " (N=" + Count(n) + ", r=" + Count(r)
               + ", p=" + Count(p) + "), over the 2^24 accepted (openssl writes N*r*p = 2^17)";
    // As OpenSSL counts it: 128·r bytes for each of N+2 blocks and p lanes.
    const std::uint64_t memory = Times(Times(128, r), n + 2 + p);
    if (memory > MaxScryptMemory)
        return "deriving its key would take scrypt with "
               + (memory == Unbounded ? "more than 2^44" : std::to_string(memory >> 20)) + " MiB of memory (N=" + Count(n)
               + ", r=" + Count(r) + ", p=" + Count(p) + "), more than the " + std::to_string(MaxScryptMemory >> 20)
               + " MiB OpenSSL allows";
    return std::nullopt;
}

// The cost named by one EncryptedPrivateKeyInfo in DER.
std::optional<std::string> SigRefusal(std::span<const std::uint8_t> der)
{
    const unsigned char *at = der.data();
    const SigHolder sig(d2i_X509_SIG(nullptr, &at, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!sig)
        return std::nullopt;
    const X509_ALGOR *algorithm = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    if (algorithm == nullptr)
        return std::nullopt;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        // PKCS#5 v1.5 and PKCS#12 schemes: a salt and an iteration count.
        const auto pbe = Unpack<PbeHolder>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        return pbe ? IterationRefusal(Value(pbe->iter), "PBE") : std::nullopt;
    }
    const auto pbe2 = Unpack<Pbe2Holder>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    if (!pbe2 || !pbe2->keyfunc)
        return std::nullopt;
    switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
        const auto pbkdf2 = Unpack<Pbkdf2Holder>(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter);
        return pbkdf2 ? IterationRefusal(Value(pbkdf2->iter), "PBKDF2") : std::nullopt;
    }
    case NID_id_scrypt: {
        const auto scrypt = Unpack<ScryptHolder>(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter);
        return scrypt ? ScryptRefusal(*scrypt) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> DerivationCostRefusal(std::span<const std::uint8_t> encoded)
{
    if (const auto refusal = SigRefusal(encoded))
        return refusal;
    // Every PEM block that holds an encrypted PKCS#8 key, whichever a decoder takes.
    const BioHolder bio(BIO_new_mem_buf(encoded.data(), static_cast<int>(encoded.size())));
    if (!bio)
        return std::nullopt;
    for (;;) {
        char *rawName = nullptr;
        char *rawHeader = nullptr;
        unsigned char *rawData = nullptr;
        long length = 0;
        const bool read = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) == 1;
        const OpenSslText name(rawName);
        const OpenSslText header(rawHeader);
        const OpenSslBytes data(rawData);
        if (!read)
            break;
        if (std::string_view(name.get()) == PEM_STRING_PKCS8) {
            if (auto refusal = SigRefusal({data.get(), static_cast<std::size_t>(length)}))
                return refusal;
        }
    }
    ERR_clear_error();
    return std::nullopt;
}

} // namespace keys
