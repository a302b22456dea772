// The pair CryptoAPI makes, read by OpenSSL; and signatures crossing between
// CryptoAPI's provider and OpenSSL's RSA in both directions.

#include "Crypt_RSA.h"
#include "KeyContent.h"
#include "KeyUse.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <map>
#include <string>

using namespace keys;
using testing_support::Fixture;
using testing_support::Flipped;

namespace {

struct Pair {
    KeyBlob privateKey;
    KeyBlob publicKey;
};

// Generation under Wine is slow at 2048 bits: each size once for the run.
const Pair &CryptoApiPair(unsigned bits)
{
    static std::map<unsigned, Pair> pairs;
    auto [it, fresh] = pairs.try_emplace(bits);
    if (fresh && !GenerateKeyPair(it->second.privateKey, it->second.publicKey, KeySizeFlagWord(bits)))
        ADD_FAILURE() << "GenerateKeyPair failed at " << bits;
    return it->second;
}

// A context that has SHA-256, with one imported key.
class ProviderWithKey {
public:
    explicit ProviderWithKey(const KeyBlob &blob)
    {
        if (::CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)
            && !::CryptImportKey(provider_, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key_))
            key_ = 0;
    }
    ~ProviderWithKey()
    {
        if (key_)
            ::CryptDestroyKey(key_);
        if (provider_)
            ::CryptReleaseContext(provider_, 0);
    }
    ProviderWithKey(const ProviderWithKey &) = delete;
    ProviderWithKey &operator=(const ProviderWithKey &) = delete;
    bool ok() const { return key_ != 0; }
    HCRYPTPROV provider() const { return provider_; }
    HCRYPTKEY key() const { return key_; }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
};

// A CryptoAPI hash object holding a digest made elsewhere.
class DigestHash {
public:
    DigestHash(HCRYPTPROV provider, HashKind kind, const Bytes &digest)
    {
        if (::CryptCreateHash(provider, kind == HashKind::Sha256 ? CALG_SHA_256 : CALG_SHA1, 0, 0, &hash_)
            && !::CryptSetHashParam(hash_, HP_HASHVAL, digest.data(), 0)) {
            ::CryptDestroyHash(hash_);
            hash_ = 0;
        }
    }
    ~DigestHash()
    {
        if (hash_)
            ::CryptDestroyHash(hash_);
    }
    DigestHash(const DigestHash &) = delete;
    DigestHash &operator=(const DigestHash &) = delete;
    HCRYPTHASH get() const { return hash_; }

private:
    HCRYPTHASH hash_ = 0;
};

Bytes DigestOf(HashKind kind, const std::string &text)
{
    DataHash hash(kind);
    EXPECT_TRUE(hash.Update({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}));
    return hash.Finish().value_or(Bytes{});
}

bool CryptoApiVerifies(const KeyBlob &publicBlob, HashKind kind, const Bytes &digest, const Bytes &signature)
{
    const ProviderWithKey provider(publicBlob);
    const DigestHash hash(provider.provider(), kind, digest);
    return provider.ok() && hash.get()
        && ::CryptVerifySignatureW(hash.get(), signature.data(), static_cast<DWORD>(signature.size()), provider.key(),
                                   nullptr, 0);
}

Bytes CryptoApiSigns(const KeyBlob &privateBlob, HashKind kind, const Bytes &digest)
{
    const ProviderWithKey provider(privateBlob);
    const DigestHash hash(provider.provider(), kind, digest);
    DWORD size = 0;
    if (!provider.ok() || !hash.get() || !::CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size))
        return {};
    Bytes signature(size);
    if (!::CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size))
        return {};
    signature.resize(size);
    return signature;
}

class CryptoApiKeys : public testing::TestWithParam<unsigned> {};

TEST_P(CryptoApiKeys, PassTheSoundnessCheckAndKeyLenIsTheirSize)
{
    const unsigned bits = GetParam();
    const Pair &pair = CryptoApiPair(bits);
    EXPECT_EQ(pair.publicKey.size(), 20 + bits / 8);
    EXPECT_EQ(pair.privateKey.size(), 20 + 9 * bits / 16);
    const KeyContent privateContent = ReadKeyContent(pair.privateKey);
    const KeyContent publicContent = ReadKeyContent(pair.publicKey);
    EXPECT_EQ(privateContent.kind, KeyKind::PrivateKey);
    EXPECT_EQ(publicContent.kind, KeyKind::PublicKey);
    EXPECT_EQ(privateContent.bits, static_cast<int>(bits));
    EXPECT_EQ(PublicKeyBlobOf(pair.privateKey), pair.publicKey);
    EXPECT_EQ(GetKeyLength(pair.privateKey), static_cast<int>(bits));
    EXPECT_EQ(GetKeyLength(pair.publicKey), static_cast<int>(bits));
}

TEST_P(CryptoApiKeys, TwoPairsAreNeverTheSame)
{
    Pair other;
    ASSERT_TRUE(GenerateKeyPair(other.privateKey, other.publicKey, KeySizeFlagWord(GetParam())));
    EXPECT_NE(other.publicKey, CryptoApiPair(GetParam()).publicKey);
}

// OpenSSL signs with the private blob and CryptoAPI verifies with the public
// one, then the other way round; a signature of other data is refused by both.
TEST_P(CryptoApiKeys, SignaturesCrossBetweenCryptoApiAndOpenSsl)
{
    const Pair &pair = CryptoApiPair(GetParam());
    const auto privateKey = KeyFromBlob(pair.privateKey, true);
    const auto publicKey = KeyFromBlob(pair.publicKey, false);
    ASSERT_TRUE(privateKey && publicKey);
    for (const HashKind kind : {HashKind::Sha256, HashKind::Sha1}) {
        SCOPED_TRACE(kind == HashKind::Sha256 ? "SHA-256" : "SHA-1");
        const Bytes digest = DigestOf(kind, "The key pair crosses two implementations.");
        const Bytes otherDigest = DigestOf(kind, "Something else.");

        const auto byOpenSsl = SignDigest(**privateKey, kind, digest, ByteOrder::CryptoApi);
        ASSERT_TRUE(byOpenSsl);
        EXPECT_TRUE(CryptoApiVerifies(pair.publicKey, kind, digest, *byOpenSsl));
        EXPECT_FALSE(CryptoApiVerifies(pair.publicKey, kind, otherDigest, *byOpenSsl));

        const Bytes byCryptoApi = CryptoApiSigns(pair.privateKey, kind, digest);
        ASSERT_EQ(byCryptoApi.size(), GetParam() / 8);
        EXPECT_TRUE(VerifyDigest(**publicKey, kind, digest, byCryptoApi, ByteOrder::CryptoApi));
        EXPECT_FALSE(VerifyDigest(**publicKey, kind, otherDigest, byCryptoApi, ByteOrder::CryptoApi));
        // PKCS#1 v1.5 is deterministic: both sides make the same bytes.
        EXPECT_EQ(byCryptoApi, *byOpenSsl);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CryptoApiKeys, testing::Values(1024u, 2048u),
                         [](const auto &info) { return std::to_string(info.param); });

// What GetKeyLength tells through CryptImportKey: the size of blobs made by
// OpenSSL on Linux, up to 16384 bits, and nothing for blobs the soundness
// check refuses or a size CryptGenKey is not asked for.
TEST(CryptoApiKeyLength, OfBlobsMadeElsewhereAndOfDamagedOnes)
{
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const struct {
        const char *name;
        KeyBlob blob;
        int bits;
    } cases[] = {
        {"512-bit public", publicBlob, 512},
        {"512-bit private", Fixture("pair512/private.key"), 512},
        {"16384-bit private", Fixture("rsa16384/private.key"), 16384},
        {"empty", {}, 0},
        {"cut short", KeyBlob(publicBlob.begin(), publicBlob.end() - 1), 0},
        {"modulus damaged in a private key", Flipped(Fixture("pair512/private.key"), {40}), 0},
        {"not a blob", testing_support::Bytes("-----BEGIN PRIVATE KEY-----\n"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetKeyLength(c.blob), c.bits) << c.name;
    KeyBlob privateKey = testing_support::Bytes("kept");
    KeyBlob publicKey = privateKey;
    for (const unsigned bits : {0u, 256u, 1000u, 32768u}) {
        EXPECT_FALSE(GenerateKeyPair(privateKey, publicKey, KeySizeFlagWord(bits))) << bits;
        EXPECT_EQ(privateKey, testing_support::Bytes("kept"));
        EXPECT_EQ(publicKey, testing_support::Bytes("kept"));
    }
}

// Run by its own test, with Wine told not to load rsaenh.dll: the provider
// itself is missing, and the system's reason reaches the sentence.
TEST(WithoutRsaProvider, GenerationTellsTheProvidersReason)
{
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "only Wine can be told not to load the provider";
    KeyBlob privateKey = testing_support::Bytes("kept");
    KeyBlob publicKey = privateKey;
    EXPECT_FALSE(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[0]));
    EXPECT_EQ(privateKey, testing_support::Bytes("kept"));
    EXPECT_EQ(publicKey, testing_support::Bytes("kept"));
    const base::Result<GeneratedPair> pair = GenerateKeyPairOrReason(KeySizeFlags[0]);
    ASSERT_FALSE(pair);
    const std::string opening = "CryptoAPI's RSA provider cannot be loaded (";
    EXPECT_TRUE(pair.reason().starts_with(opening) && pair.reason().ends_with(")")
                && pair.reason().size() > opening.size() + 1)
        << pair.reason();
}

} // namespace
