/*
 * Tests RSA key pairs as byte blobs from three sides: their own layout, a blob assembled by hand
 * from OpenSSL's key numbers, and the openssl command reading them from files. Generated pairs
 * come from a cache shared by the tests in the process, so tests must copy a blob before changing
 * it. The size-dependent tests run once for each size in the parameter list, and the rejection
 * tests start from a good blob and alter one thing at a time.
 */
#include "Crypt_RSA.h"
#include "OpenSslHolders.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <map>
#include <cstdio>
#include <memory>

using namespace keys;
using namespace testing_support;

namespace {

// Reads four bytes, lowest first: 00 A4 00 00 gives 0x0000A400. The top byte is widened to
// unsigned before the shift, since as a promoted int a value of 0x80 or more would run into the
// sign bit. The caller makes sure that `at` + 3 is inside the blob.
std::uint32_t ReadLe32(const KeyBlob &b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Checks the 20 bytes both kinds of blob start with: type, version, two reserved bytes, algorithm
// at 4, magic at 8, bit length at 12 and exponent at 16. The size assertion comes first because
// the reads below it are unchecked; when it fails, this helper returns but the calling test goes
// on.
void ExpectHeader(const KeyBlob &blob, std::uint8_t type, const char *magic, std::uint32_t bits)
{
    ASSERT_GE(blob.size(), 20u);
    EXPECT_EQ(blob[0], type);
    EXPECT_EQ(blob[1], 2) << "version";
    EXPECT_EQ(blob[2] | blob[3], 0) << "reserved";
    EXPECT_EQ(ReadLe32(blob, 4), 0x0000A400u) << "CALG_RSA_KEYX";
    EXPECT_EQ(std::string(blob.begin() + 8, blob.begin() + 12), magic);
    EXPECT_EQ(ReadLe32(blob, 12), bits);
    EXPECT_EQ(ReadLe32(blob, 16), 65537u);
}

struct GeneratedPair {
    KeyBlob privateKey;
    KeyBlob publicKey;
};

// Key generation is slow at 2048 bits: make each size once for the whole run.
const GeneratedPair &PairOf(unsigned bits)
{
    // The references handed out stay valid as more sizes are added, because std::map does not move
    // its elements. A size that failed to generate keeps its entry too, so later calls return that
    // entry without a second attempt.
    static std::map<unsigned, GeneratedPair> pairs;
    auto [it, fresh] = pairs.try_emplace(bits);
    if (fresh && !GenerateKeyPair(it->second.privateKey, it->second.publicKey, KeySizeFlagWord(bits)))
        ADD_FAILURE() << "GenerateKeyPair failed at " << bits;
    return it->second;
}

// The parameter is the modulus size in bits.
class GeneratedKeys : public testing::TestWithParam<unsigned> {};

TEST_P(GeneratedKeys, BlobsHaveTheCryptoApiLayoutAndBelongTogether)
{
    const unsigned bits = GetParam();
    const GeneratedPair &pair = PairOf(bits);
    EXPECT_EQ(pair.publicKey.size(), 20 + bits / 8);
    // The private blob holds two numbers of bits / 8 bytes (modulus and private exponent) and five
    // of bits / 16, which makes 9 * bits / 16 after the header. At 512 bits that is 20 + 288 = 308
    // bytes.
    EXPECT_EQ(pair.privateKey.size(), 20 + 9 * bits / 16);
    ExpectHeader(pair.publicKey, 0x06, "RSA1", bits);
    ExpectHeader(pair.privateKey, 0x07, "RSA2", bits);
    EXPECT_EQ(GetKeyLength(pair.publicKey), static_cast<int>(bits));
    EXPECT_EQ(GetKeyLength(pair.privateKey), static_cast<int>(bits));

    // The modulus follows the header in both blobs, so the same range can be compared in each. It
    // is stored lowest byte first, which puts its top bit in the last byte of the range.
    const std::size_t modulusEnd = 20 + bits / 8;
    ASSERT_GE(pair.privateKey.size(), modulusEnd);
    EXPECT_TRUE(std::equal(pair.publicKey.begin() + 20, pair.publicKey.begin() + modulusEnd,
                           pair.privateKey.begin() + 20));
    EXPECT_EQ(pair.privateKey[modulusEnd - 1] & 0x80, 0x80) << "the modulus has its full bit length";
}

TEST_P(GeneratedKeys, TwoGenerationsDiffer)
{
    KeyBlob privateKey;
    KeyBlob publicKey;
    ASSERT_TRUE(GenerateKeyPair(privateKey, publicKey, KeySizeFlagWord(GetParam())));
    EXPECT_NE(publicKey, PairOf(GetParam()).publicKey);
}

// Tests of this fixture further down the file are run for these sizes as well, since gtest expands
// the list when the run starts.
INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedKeys, testing::Values(512u, 1024u, 2048u));

TEST(GenerateKeyPair, AnUnsupportedSizeLeavesBothOutputsAlone)
{
    // None, too small, not a multiple of 16 (1000 = 62 * 16 + 8), and a multiple of 16 that is too
    // large (16400 = 1025 * 16).
    for (const std::uint32_t bits : {0u, 256u, 1000u, 16400u}) {
        KeyBlob privateKey = Bytes("old private");
        KeyBlob publicKey = Bytes("old public");
        EXPECT_FALSE(GenerateKeyPair(privateKey, publicKey, KeySizeFlagWord(bits))) << bits;
        EXPECT_EQ(privateKey, Bytes("old private"));
        EXPECT_EQ(publicKey, Bytes("old public"));
        const base::Result<keys::GeneratedPair> pair = GenerateKeyPairOrReason(KeySizeFlagWord(bits));
        ASSERT_FALSE(pair) << bits;
        EXPECT_EQ(pair.reason(), "a key pair of " + std::to_string(bits)
                                     + " bits is not made: a pair has 512 to 16384 bits, a multiple of 16");
    }
}

TEST(GetKeyLength, BlobsThatDoNotImportGiveZero)
{
    const KeyBlob &good = PairOf(1024).publicKey;
    const KeyBlob &goodPrivate = PairOf(1024).privateKey;
    // Takes the blob by value, so the cached pair it starts from stays as it was for the other
    // cases and tests.
    auto changed = [](KeyBlob blob, std::size_t at, std::uint8_t value) {
        blob[at] = value;
        return blob;
    };
    const std::pair<const char *, KeyBlob> cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"header only", KeyBlob(good.begin(), good.begin() + 20)},
        {"public cut short", KeyBlob(good.begin(), good.end() - 1)},
        {"private cut short", KeyBlob(goodPrivate.begin(), goodPrivate.end() - 1)},
        {"blob type", changed(good, 0, 0x05)},
        {"version", changed(good, 1, 3)},
        {"magic", changed(good, 11, '3')},
        {"private magic on a public blob", changed(good, 11, '2')},
        {"public type on a private blob", changed(goodPrivate, 0, 0x06)},
        // A bit length must match the bytes both ways: bytes after the key
        // mean the length word or the file is not what was written.
        {"bytes after the key", [&] {
             KeyBlob longer = good;
             longer.insert(longer.end(), {1, 2, 3});
             return longer;
         }()},
    };
    for (const auto &[name, blob] : cases)
        EXPECT_EQ(GetKeyLength(blob), 0) << name;
    // The control: the unaltered blob still gives its length, so the zeros above come from the
    // changes made to it.
    EXPECT_EQ(GetKeyLength(good), 1024);
}

// The published layout, written out by hand from OpenSSL's own key numbers.
KeyBlob HandWrittenPrivateBlob(const EVP_PKEY *key, unsigned bits)
{
    KeyBlob blob{0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '2'};
    // Both words go in lowest byte first: 1024 is 0x400 and becomes 00 04 00 00. They complete the
    // 20-byte header.
    for (const std::uint32_t word : {bits, 65537u})
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    // The order here is the order in the blob, and each length is a fixed width that does not
    // shrink with a smaller number.
    const std::pair<const char *, unsigned> fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, bits / 8},           {OSSL_PKEY_PARAM_RSA_FACTOR1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, bits / 16},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, bits / 16},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_D, bits / 8},
    };
    for (const auto &[name, length] : fields) {
        // Starting from null has OpenSSL allocate the number, which is then ours to free.
        // BN_bn2lebinpad fills the unused high bytes with zeros and returns -1 if the number does
        // not fit, so the length check also catches a wrong field width.
        BIGNUM *value = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1) << name;
        KeyBlob bytes(length);
        EXPECT_EQ(BN_bn2lebinpad(value, bytes.data(), static_cast<int>(length)), static_cast<int>(length));
        BN_free(value);
        blob.insert(blob.end(), bytes.begin(), bytes.end());
    }
    return blob;
}

TEST(ExportKeyBlob, MatchesTheLayoutWrittenByHand)
{
    const PkeyHolder key(EVP_RSA_gen(1024));
    ASSERT_TRUE(key);
    // Starting with other content shows that the export replaces what the output held instead of
    // appending to it.
    KeyBlob exported = Bytes("untouched");
    ASSERT_TRUE(ExportKeyBlob(*key, KeyBlobType::PrivateKeyBlob, exported));
    const KeyBlob byHand = HandWrittenPrivateBlob(key.get(), 1024);
    EXPECT_EQ(exported, byHand);
    EXPECT_EQ(GetKeyLength(byHand), 1024);

    KeyBlob publicBlob;
    ASSERT_TRUE(ExportKeyBlob(*key, KeyBlobType::PublicKeyBlob, publicBlob));
    // A public blob is the start of the private one, header and 128-byte modulus at 1024 bits,
    // with the type byte changed and RSA2 turned into RSA1.
    KeyBlob publicByHand(byHand.begin(), byHand.begin() + 20 + 128);
    publicByHand[0] = 0x06;
    publicByHand[11] = '1';
    EXPECT_EQ(publicBlob, publicByHand);
}

std::string RunCommand(const std::string &command, int *status)
{
    // Standard error is merged into the output so that a failed check can print the command's
    // complaint. The holder closes the pipe if reading throws; on the normal path it is released
    // first, so that pclose runs once and its status can be kept. A pipe that did not open gives
    // -1.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>&1").c_str(), "r"), &pclose);
    std::string output;
    std::array<char, 512> chunk{};
    while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()))
        output += chunk.data();
    *status = pipe ? pclose(pipe.release()) : -1;
    return output;
}

TEST_P(GeneratedKeys, TheOpensslCommandReadsAndChecksThem)
{
    REQUIRE_COMMAND("openssl", "openssl");
    TempDir dir;
    WriteBytes(dir / "public.key", PairOf(GetParam()).publicKey);
    WriteBytes(dir / "private.key", PairOf(GetParam()).privateKey);
    const auto quoted = [](const std::filesystem::path &file) { return std::string(1, '\'').append(file.string()).append(1, '\''); };
    const std::string prv = quoted(dir / "private.key");
    const std::string pub = quoted(dir / "public.key");
    int status = 0;
    const std::string check = RunCommand("openssl rsa -inform MSBLOB -in " + prv + " -check -noout", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    const std::string privateModulus = RunCommand("openssl rsa -inform MSBLOB -in " + prv + " -modulus -noout", &status);
    EXPECT_EQ(status, 0) << privateModulus;
    const std::string publicModulus =
        RunCommand("openssl rsa -pubin -inform MSBLOB -in " + pub + " -modulus -noout", &status);
    EXPECT_EQ(status, 0) << publicModulus;
    // A search from position 0 tests for a prefix. It also keeps the comparison below from passing
    // on two empty outputs.
    EXPECT_EQ(publicModulus.rfind("Modulus=", 0), 0u) << publicModulus;
    EXPECT_EQ(publicModulus, privateModulus);
}

} // namespace
