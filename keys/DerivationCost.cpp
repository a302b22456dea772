/*
 * Judges how costly an encrypted key's passphrase derivation would be, from its ASN.1 parameters
 * alone. The bytes are tried as one DER structure, then scanned for PEM blocks, and each structure
 * found goes through SigCost to CheckAlgorithmCost, which picks the iteration or the scrypt limit.
 * Whatever does not parse or is not recognised succeeds, so success means only that no excessive
 * cost was found, not that the input is a valid key. Arithmetic saturates at Unbounded, so huge
 * parameters exceed the limits instead of wrapping below them.
 */
#include "DerivationCost.h"

#include "OpenSslHolders.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>
#include <string_view>
#include <vector>

namespace keys {

namespace {

constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();

// The integer's value; Unbounded for one that is negative or past 64 bits.
std::uint64_t Value(const ASN1_INTEGER *integer)
{
    const ErrorQueueGuard errors;
    std::uint64_t value = 0;
    // An absent integer counts as 0, whereas one that is present but unreadable as 64 bits counts
    // as Unbounded.
    if (integer == nullptr)
        return 0;
    return ASN1_INTEGER_get_uint64(&value, integer) == 1 ? value : Unbounded;
}

// Saturating product: 2^40 times 2^30 gives Unbounded, not a wrapped small number. A zero factor
// still gives 0, even against Unbounded.
std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? Unbounded : product;
}

std::string Count(std::uint64_t value)
{
    return value == Unbounded ? "more than 2^64" : std::to_string(value);
}

// Decodes a SEQUENCE parameter into a structure the returned holder owns. The holder is empty when
// the parameter is absent or does not decode, and callers must test it before use.
template <class Holder> Holder Unpack(const ASN1_ITEM *item, const ASN1_TYPE *parameter)
{
    const ErrorQueueGuard errors;
    return Holder(parameter ? static_cast<typename Holder::pointer>(ASN1_TYPE_unpack_sequence(item, parameter))
                            : nullptr);
}

base::Status IterationCost(std::uint64_t iterations, const char *what)
{
    // The limit itself is accepted: 10,000,000 passes and 10,000,001 fails.
    if (iterations <= MaxPbkdf2Iterations)
        return {};
    return base::Fail("deriving its key would take " + Count(iterations) + " " + what + " iterations, over the "
                      + std::to_string(MaxPbkdf2Iterations)
                      + " accepted (key tools write thousands to hundreds of thousands)");
}

base::Status ScryptCost(const SCRYPT_PARAMS &scrypt)
{
    const std::uint64_t n = Value(scrypt.costParameter);
    const std::uint64_t r = Value(scrypt.blockSize);
    const std::uint64_t p = Value(scrypt.parallelizationParameter);
    const std::uint64_t work = Times(Times(n, r), p);
    if (work > MaxScryptWork)
        return base::Fail("deriving its key would take scrypt with N*r*p = " + Count(work) + " (N=" + Count(n)
                          + ", r=" + Count(r) + ", p=" + Count(p)
                          + "), over the 2^24 accepted (openssl writes N*r*p = 2^17)");
    // As OpenSSL counts it: 128·r bytes for each of N+2 blocks and p lanes.
    const std::uint64_t memory = Times(Times(128, r), n + 2 + p);
    // With r=8 and p=1, N=16384 needs 1024 * 16387 = 16,780,288 bytes and passes. N=32768 needs
    // 1024 * 32771 = 33,557,504, just over the limit of 33,554,432, and fails although its work of
    // 2^18 is well within bounds.
    if (memory > MaxScryptMemory)
        return base::Fail("deriving its key would take scrypt with "
                          + (memory == Unbounded ? "more than 2^44" : std::to_string(memory >> 20))
                          + " MiB of memory (N=" + Count(n) + ", r=" + Count(r) + ", p=" + Count(p) + "), more than the "
                          + std::to_string(MaxScryptMemory >> 20) + " MiB OpenSSL allows");
    return {};
}

// The cost named by one EncryptedPrivateKeyInfo in DER.
base::Status SigCost(std::span<const std::uint8_t> der)
{
    const ErrorQueueGuard errors;
    // d2i_X509_SIG advances the pointer it is given, hence a separate variable.
    const unsigned char *at = der.data();
    const X509SigHolder sig(d2i_X509_SIG(nullptr, &at, static_cast<long>(der.size())));
    if (!sig)
        return {};
    const X509_ALGOR *algorithm = nullptr;
    // The algorithm is borrowed from sig and must not be freed or used after it.
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    return algorithm ? CheckAlgorithmCost(*algorithm) : base::Status();
}

} // namespace

base::Status CheckAlgorithmCost(const X509_ALGOR &algorithmParts)
{
    const ErrorQueueGuard errors;
    const X509_ALGOR *algorithm = &algorithmParts;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        // PKCS#5 v1.5 and PKCS#12 schemes: a salt and an iteration count.
        const auto pbe = Unpack<PbeHolder>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        return pbe ? IterationCost(Value(pbe->iter), "PBE") : base::Status();
    }
    const auto pbe2 = Unpack<Pbe2Holder>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    if (!pbe2 || !pbe2->keyfunc)
        return {};
    // PBES2 wraps a separate key derivation function, and the cost lies in that function's own
    // parameters.
    switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: {
        const auto pbkdf2 = Unpack<Pbkdf2Holder>(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter);
        return pbkdf2 ? IterationCost(Value(pbkdf2->iter), "PBKDF2") : base::Status();
    }
    case NID_id_scrypt: {
        const auto scrypt = Unpack<ScryptHolder>(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter);
        return scrypt ? ScryptCost(*scrypt) : base::Status();
    }
    default:
        return {};
    }
}

base::Status CheckDerivationCost(std::span<const std::uint8_t> encoded)
{
    const ErrorQueueGuard errors;
    // PEM text does not parse as DER, so it passes here and is left to the loop below.
    if (base::Status cost = SigCost(encoded); !cost)
        return cost;
    // Every PEM block that holds an encrypted PKCS#8 key, whichever a decoder takes.
    const BioHolder bio(BIO_new_mem_buf(encoded.data(), static_cast<int>(encoded.size())));
    if (!bio)
        return {};
    for (;;) {
        char *rawName = nullptr;
        char *rawHeader = nullptr;
        unsigned char *rawData = nullptr;
        long length = 0;
        const bool read = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) == 1;
        // Each round's three buffers get owners before the result is tested, so leaving the loop
        // or returning early frees them.
        const OpenSslString name(rawName);
        const OpenSslString header(rawHeader);
        const OpenSslBytes data(rawData);
        // End of input and a malformed block both end the scan.
        if (!read)
            break;
        if (std::string_view(name.get()) == PEM_STRING_PKCS8) {
            // One costly block fails the whole input, even when the blocks before it were
            // acceptable.
            if (base::Status cost = SigCost({data.get(), static_cast<std::size_t>(length)}); !cost)
                return cost;
        }
    }
    return {};
}

} // namespace keys
