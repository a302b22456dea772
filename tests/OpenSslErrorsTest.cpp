// A failure in keys/ is told by its result alone: OpenSSL's error queue is
// left empty, so that no later call's failure is reported with an old reason.
#include "Crypt_RSA.h"
#include "DerivationCost.h"
#include "KeyConvert.h"
#include "KeyUse.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <functional>
#include <string>

using namespace keys;

namespace {

KeyBlob Text(const std::string &text) { return KeyBlob(text.begin(), text.end()); }

TEST(OpenSslErrors, NoFailureLeavesAnErrorQueued)
{
    KeyBlob privateBlob;
    KeyBlob publicBlob;
    ASSERT_TRUE(GenerateKeyPair(privateBlob, publicBlob, KeySizeFlagWord(512)));
    const base::Result<PkeyHolder> privateKey = KeyFromBlob(privateBlob, true);
    const base::Result<PkeyHolder> publicKey = KeyFromBlob(publicBlob, false);
    ASSERT_TRUE(privateKey && publicKey);
    const Bytes digest(32, 0x5A);
    const Bytes zeros(KeyBytes(**privateKey), 0);
    const PassphraseSource nobody = [] { return std::optional<SecretString>(); };
    // An EncryptedPrivateKeyInfo that is only an empty SEQUENCE.
    const std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMAA=\n-----END ENCRYPTED PRIVATE KEY-----\n";
    // Each call fails inside OpenSSL, and answers as it should.
    const std::pair<const char *, std::function<bool()>> calls[] = {
        {"DER that is no key", [] { return GetKeyLength(KeyBlob{0x30, 0x03, 0x02, 0x01, 0x00}) == 0; }},
        {"a damaged PEM key to import", [&] { return !ImportPrivateKey(Text(pem), nobody); }},
        {"no public key to import", [] { return !ImportPublicKey(Text("not a key")).blob; }},
        {"the cost of a damaged PEM key: none to refuse", [&] { return CheckDerivationCost(Text(pem)).ok(); }},
        {"a signature that does not verify",
         [&] { return !VerifyDigest(**publicKey, HashKind::Sha256, digest, zeros, ByteOrder::BigEndian); }},
        {"signing with a public key",
         [&] { return !SignDigest(**publicKey, HashKind::Sha256, digest, ByteOrder::BigEndian); }},
        {"a ciphertext that does not decrypt",
         [&] { return !DecryptBlock(**privateKey, Padding::Oaep, zeros, ByteOrder::BigEndian); }},
    };
    for (const auto &[name, answers] : calls) {
        ERR_clear_error();
        EXPECT_TRUE(answers()) << name;
        const unsigned long queued = ERR_peek_error();
        EXPECT_EQ(queued, 0u) << name << ": " << (queued ? ERR_error_string(queued, nullptr) : "");
    }
}

} // namespace
