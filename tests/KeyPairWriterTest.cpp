// The pair's rules through the writer, with what is on disk afterwards, over
// the slot contents KeyPairRulesTest judges. The new pair comes from a
// stand-in key maker, so no row waits for a real generation.
#include "KeyFiles.h"
#include "KeyConvert.h"
#include "PairSlotContents.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace keys;
using namespace testing_support;
using namespace pair;
using namespace pair_slots;

namespace {

void Place(const TempDir &dir, const std::string &name, const Content &content)
{
    std::filesystem::remove(dir / name);
    if (content.bytes)
        WriteBytes(dir / name, *content.bytes);
}

std::optional<KeyBlob> Current(const TempDir &dir, const std::string &name)
{
    if (!std::filesystem::exists(dir / name))
        return std::nullopt;
    return ReadBytes(dir / name);
}

TEST(PairWriter, EverySlotContentWithEveryAnswer)
{
    const KeyBlob newPublic = Fixture("other512/public.key");
    const KeyBlob newPrivate = Fixture("other512/private.key");
    const MakeKeyPair standIn = [&]() -> base::Result<NewKeys> { return NewKeys{newPublic, newPrivate}; };
    const TempDir dir;
    const std::string publicPath = dir.spath("public.key");
    const std::string privatePath = dir.spath("private.key");
    const std::vector<Content> contents = Contents();
    for (std::size_t p = 0; p < contents.size(); ++p) {
        for (std::size_t q = 0; q < contents.size(); ++q) {
            const Content &publicSlot = contents[p];
            const Content &privateSlot = contents[q];
            for (const bool answer : {false, true}) {
                const std::string row = std::string(publicSlot.name) + " | " + privateSlot.name + " | answer "
                                        + (answer ? "yes" : "no");
                Place(dir, "public.key", publicSlot);
                Place(dir, "private.key", privateSlot);
                int asked = 0;
                const ConfirmReplacing confirm = [&](const WriteDecision &) {
                    ++asked;
                    return answer;
                };
                const StoreResult stored = StoreNewKeyPair(publicPath, privatePath, standIn, confirm);

                const char expected = Verdict(p, q);
                const bool question = expected == 'A' || expected == 'L';
                EXPECT_EQ(asked, question ? 1 : 0) << row;
                const bool written = expected == 'R' || (question && answer);
                if (written) {
                    EXPECT_EQ(stored.result, GenerateResult::Generated) << row << ": " << stored.reason;
                    EXPECT_EQ(Current(dir, "public.key"), newPublic) << row;
                    EXPECT_EQ(Current(dir, "private.key"), newPrivate) << row;
                    // What the window shows afterwards is what was written.
                    EXPECT_EQ(stored.pair.privateKey, newPrivate) << row;
                    EXPECT_EQ(stored.pair.publicKey, newPublic) << row;
                    EXPECT_EQ(stored.pair.state, KeyPairState::CompletePair) << row;
                } else {
                    EXPECT_EQ(stored.result, question ? GenerateResult::Declined : GenerateResult::NotGenerated)
                        << row;
                    EXPECT_EQ(stored.lonePrivateKey, expected == 'L') << row;
                    EXPECT_EQ(Current(dir, "public.key"), publicSlot.bytes) << row;
                    EXPECT_EQ(Current(dir, "private.key"), privateSlot.bytes) << row;
                    EXPECT_FALSE(stored.reason.empty()) << row;
                    // ... and what is still there, unless nothing of it may be shown.
                    if (stored.pair.state != KeyPairState::Blocked) {
                        EXPECT_EQ(stored.pair.privateKey, privateSlot.bytes.value_or(KeyBlob{})) << row;
                    }
                }
            }
        }
    }
}

TEST(PairWriter, ConsentCountsOnlyForTheBytesThatWereAskedAbout)
{
    const TempDir dir;
    const InDirectory here(dir.path());
    const KeyBlob asked = Fixture("pair512/private.pem");
    const KeyBlob swapped = Fixture("openssh-ed25519");
    WriteBytes(dir / "private.key", asked);
    const MakeKeyPair standIn = []() -> base::Result<NewKeys> {
        return NewKeys{Fixture("other512/public.key"), Fixture("other512/private.key")};
    };
    // Another program writes a different key while the question is open.
    const ConfirmReplacing yesAfterASwap = [&](const WriteDecision &) {
        WriteBytes(dir / "private.key", swapped);
        return true;
    };
    const StoreResult stored = StoreNewKeyPair("public.key", "private.key", standIn, yesAfterASwap);
    EXPECT_EQ(stored.result, GenerateResult::NotGenerated);
    EXPECT_EQ(stored.reason, "private.key now holds something that was not asked about; nothing was replaced");
    EXPECT_EQ(stored.pair.privateKey, swapped) << "the window shows what is there now";
    EXPECT_EQ(ReadBytes(dir / "private.key"), swapped);
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
}

TEST(PairWriter, APublicKeyAloneIsWrittenOnlyBesideItsOwnPrivateKey)
{
    const TempDir dir;
    const InDirectory here(dir.path());
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const struct {
        const char *name;
        std::optional<KeyBlob> publicSlot;
        std::optional<KeyBlob> privateSlot;
        GenerateResult result;
    } cases[] = {
        {"no files", std::nullopt, std::nullopt, GenerateResult::Generated},
        {"its own private key", std::nullopt, Fixture("pair512/private.key"), GenerateResult::Generated},
        {"another pair's private key", std::nullopt, Fixture("other512/private.key"), GenerateResult::NotGenerated},
        {"a damaged private key", std::nullopt, Flipped(Fixture("pair512/private.key"), 13, 1), GenerateResult::NotGenerated},
        {"an old public key alone", Fixture("other512/public.key"), std::nullopt, GenerateResult::Generated},
        {"a PEM private key in the public slot", Fixture("pair512/private.pem"), std::nullopt, GenerateResult::NotGenerated},
        {"a damaged public key beside its own private key, declined",
         KeyBlob(publicBlob.begin(), publicBlob.begin() + 50), Fixture("pair512/private.key"), GenerateResult::Declined},
        {"bytes that are no key, declined", testing_support::Bytes("old"), std::nullopt, GenerateResult::Declined},
        {"a complete pair", Fixture("other512/public.key"), Fixture("other512/private.key"), GenerateResult::NotGenerated},
    };
    for (const auto &c : cases) {
        for (const char *name : {"public.key", "private.key"})
            std::filesystem::remove(dir / name);
        if (c.publicSlot)
            WriteBytes(dir / "public.key", *c.publicSlot);
        if (c.privateSlot)
            WriteBytes(dir / "private.key", *c.privateSlot);
        const StoreResult stored = StorePublicKeyFile("public.key", "private.key", publicBlob, AnswerAlways(false));
        EXPECT_EQ(stored.result, c.result) << c.name << ": " << stored.reason;
        const bool written = c.result == GenerateResult::Generated;
        EXPECT_EQ(Current(dir, "public.key"), written ? std::optional(publicBlob) : c.publicSlot) << c.name;
        EXPECT_EQ(Current(dir, "private.key"), c.privateSlot) << c.name;
    }
}

TEST(PairWriter, APassphraseWritesThePrivateKeyOnlyEncryptedAndAnEncryptedPairIsKept)
{
    const TempDir dir;
    const InDirectory here(dir.path());
    const KeyBlob newPublic = Fixture("other512/public.key");
    const KeyBlob newPrivate = Fixture("other512/private.key");
    const MakeKeyPair standIn = [&]() -> base::Result<NewKeys> { return NewKeys{newPublic, newPrivate}; };
    const SecretString passphrase = "s3cret";
    const SecretString wrong = "s3cre7";
    const auto decrypted = [](const KeyBlob &bytes, const SecretString &with) {
        return ImportPrivateKey(bytes, [&with]() -> std::optional<SecretString> { return with; });
    };

    const StoreResult stored = StoreNewKeyPair("public.key", "private.key", standIn, AnswerAlways(false), &passphrase);
    ASSERT_EQ(stored.result, GenerateResult::Generated) << stored.reason;
    EXPECT_EQ(ReadBytes(dir / "public.key"), newPublic);
    const KeyBlob encrypted = ReadBytes(dir / "private.key");
    const std::string pem(encrypted.begin(), encrypted.end());
    EXPECT_TRUE(pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n")) << pem;
    EXPECT_TRUE(pem.ends_with("-----END ENCRYPTED PRIVATE KEY-----\n")) << pem;
    const base::Result<ImportedPair> read = decrypted(encrypted, passphrase);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(read->privateBlob, newPrivate);
    EXPECT_EQ(read->publicBlob, newPublic);
    EXPECT_FALSE(decrypted(encrypted, wrong));
    // What the window shows afterwards is what was written.
    EXPECT_EQ(stored.pair.privateKey, encrypted);
    EXPECT_EQ(stored.pair.state, KeyPairState::CompletePair);

    // Its blob beside it makes a pair: never replaced, whatever the answer
    // and whatever the new private key file would hold.
    for (const SecretString *with : {static_cast<const SecretString *>(nullptr), &passphrase}) {
        const StoreResult again = StoreNewKeyPair("public.key", "private.key", standIn, AnswerAlways(true), with);
        EXPECT_EQ(again.result, GenerateResult::NotGenerated);
        EXPECT_EQ(ReadBytes(dir / "private.key"), encrypted);
        EXPECT_EQ(ReadBytes(dir / "public.key"), newPublic);
    }
    // Alone, it is replaced only with consent.
    std::filesystem::remove(dir / "public.key");
    const StoreResult declined = StoreNewKeyPair("public.key", "private.key", standIn, AnswerAlways(false), &passphrase);
    EXPECT_EQ(declined.result, GenerateResult::Declined);
    EXPECT_EQ(ReadBytes(dir / "private.key"), encrypted);
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
}

} // namespace
