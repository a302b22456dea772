// The pair's rules through the library itself: what each slot holds, the
// user's answer, and what is on disk afterwards. The new pair comes from a
// stand-in key maker, so no row waits for a real generation.
#include "KeyFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

KeyBlob Flipped(KeyBlob blob, std::size_t at, std::uint8_t mask)
{
    blob.at(at) ^= mask;
    return blob;
}

// What a slot may hold before the write; nullopt for a missing file.
struct Content {
    const char *name;
    std::optional<KeyBlob> bytes;
};

std::vector<Content> Contents()
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    return {
        {"missing", std::nullopt},
        {"empty", KeyBlob{}},
        {"public blob", Fixture("pair512/public.key")},
        {"private blob", privateBlob},
        // Byte 13 is the high byte of the bit-length word's low half: 512 becomes 768.
        {"private blob, bit length flipped", Flipped(privateBlob, 13, 0x01)},
        {"private blob, truncated", KeyBlob(privateBlob.begin(), privateBlob.begin() + 100)},
        {"PEM private key", Fixture("pair512/private.pem")},
        {"OpenSSH private key", Fixture("openssh-ed25519")},
        {"three bytes", Bytes("abc")},
    };
}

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

TEST(PairRules, EverySlotContentWithEveryAnswer)
{
    const KeyBlob newPublic = Fixture("other512/public.key");
    const KeyBlob newPrivate = Fixture("other512/private.key");
    const MakeKeyPair standIn = [&](KeyBlob &publicKey, KeyBlob &privateKey, std::string *) {
        publicKey = newPublic;
        privateKey = newPrivate;
        return true;
    };
    // What a new pair does beside each content of the two files: w written
    // without a question, ? asked and written only on yes, x refused. One row
    // per content of public.key, one column per content of private.key, both
    // in the order of Contents().
    const std::pair<const char *, const char *> outcomes[] = {
        //                                   missing, empty, public blob, private blob, bit length flipped,
        //                                   truncated, PEM, OpenSSH, three bytes
        {"missing",                          "ww???????"},
        {"empty",                            "ww???????"},
        {"public blob",                      "wwxxxxxxx"},
        {"private blob",                     "xxxxxxxxx"},
        {"private blob, bit length flipped", "xxxxxxxxx"},
        {"private blob, truncated",          "xxxxxxxxx"},
        {"PEM private key",                  "xxxxxxxxx"},
        {"OpenSSH private key",              "xxxxxxxxx"},
        {"three bytes",                      "??xxxxxxx"},
    };
    const std::vector<Content> contents = Contents();
    ASSERT_EQ(std::size(outcomes), contents.size());
    const TempDir dir;
    const std::string publicPath = dir.spath("public.key");
    const std::string privatePath = dir.spath("private.key");
    for (std::size_t p = 0; p < contents.size(); ++p) {
        const Content &publicSlot = contents[p];
        ASSERT_EQ(std::string(outcomes[p].first), publicSlot.name);
        ASSERT_EQ(std::string(outcomes[p].second).size(), contents.size()) << publicSlot.name;
        for (std::size_t q = 0; q < contents.size(); ++q) {
            const Content &privateSlot = contents[q];
            const char expect = outcomes[p].second[q];
            for (const bool answer : {false, true}) {
                const std::string row = std::string(publicSlot.name) + " | " + privateSlot.name + " | answer "
                                        + (answer ? "yes" : "no");
                Place(dir, "public.key", publicSlot);
                Place(dir, "private.key", privateSlot);
                int asked = 0;
                std::string question;
                const ConfirmReplacing confirm = [&](const WriteDecision &decision) {
                    ++asked;
                    question = decision.reason;
                    return answer;
                };
                KeyBlob gotPublic;
                KeyBlob gotPrivate;
                std::string error;
                const GenerateResult result =
                    StoreNewKeyPair(publicPath, privatePath, standIn, confirm, gotPublic, gotPrivate, &error);

                EXPECT_EQ(asked, expect == '?' ? 1 : 0) << row;
                const bool written = expect == 'w' || (expect == '?' && answer);
                if (written) {
                    EXPECT_EQ(result, GenerateResult::Generated) << row << ": " << error;
                    EXPECT_EQ(Current(dir, "public.key"), newPublic) << row;
                    EXPECT_EQ(Current(dir, "private.key"), newPrivate) << row;
                    EXPECT_EQ(gotPrivate, newPrivate) << row;
                } else {
                    EXPECT_EQ(result, expect == '?' ? GenerateResult::Declined : GenerateResult::NotGenerated)
                        << row;
                    EXPECT_EQ(Current(dir, "public.key"), publicSlot.bytes) << row;
                    EXPECT_EQ(Current(dir, "private.key"), privateSlot.bytes) << row;
                    EXPECT_TRUE(gotPublic.empty() && gotPrivate.empty()) << row;
                    EXPECT_FALSE(error.empty()) << row;
                }
            }
        }
    }
}

TEST(PairRules, TheQuestionSaysWhatTheFileSeemsToHold)
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    const struct {
        KeyBlob privateSlot;
        std::string question;
        bool lonePrivateKey;
    } cases[] = {
        {Fixture("pair512/private.pem"), "private.key holds a PEM private key", false},
        {Fixture("pair512/private-pkcs1.pem"), "private.key holds a PEM private key", false},
        {Fixture("openssh-ed25519"), "private.key holds an OpenSSH private key", false},
        {Flipped(privateBlob, 13, 0x01),
         "private.key holds a damaged private key blob (its bit length 768 does not match its 308 bytes)", false},
        {KeyBlob(312, 0x41), "private.key holds 312 bytes that are not a key", false},
        {privateBlob, "private.key holds a private key without its public key", true},
    };
    const TempDir dir;
    const InDirectory here(dir.path());
    for (const auto &c : cases) {
        WriteBytes(dir / "private.key", c.privateSlot);
        const WriteDecision decision = DecideNewPair(ReadPairOnDisk("public.key", "private.key"));
        EXPECT_EQ(decision.verdict, WriteVerdict::Ask) << c.question;
        EXPECT_EQ(decision.reason, c.question);
        EXPECT_EQ(decision.lonePrivateKey, c.lonePrivateKey) << c.question;
        EXPECT_EQ(decision.bytes, c.privateSlot) << c.question;
    }
}

TEST(PairRules, ConsentCountsOnlyForTheBytesThatWereAskedAbout)
{
    const TempDir dir;
    const InDirectory here(dir.path());
    const KeyBlob asked = Fixture("pair512/private.pem");
    const KeyBlob swapped = Fixture("openssh-ed25519");
    WriteBytes(dir / "private.key", asked);
    const MakeKeyPair standIn = [](KeyBlob &publicKey, KeyBlob &privateKey, std::string *) {
        publicKey = Fixture("other512/public.key");
        privateKey = Fixture("other512/private.key");
        return true;
    };
    // Another program writes a different key while the question is open.
    const ConfirmReplacing yesAfterASwap = [&](const WriteDecision &) {
        WriteBytes(dir / "private.key", swapped);
        return true;
    };
    KeyBlob publicKey;
    KeyBlob privateKey;
    std::string error;
    EXPECT_EQ(StoreNewKeyPair("public.key", "private.key", standIn, yesAfterASwap, publicKey, privateKey, &error),
              GenerateResult::NotGenerated);
    EXPECT_EQ(error, "private.key now holds something that was not asked about; nothing was replaced");
    EXPECT_EQ(ReadBytes(dir / "private.key"), swapped);
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
}

TEST(PairRules, APublicKeyAloneIsWrittenOnlyBesideItsOwnPrivateKey)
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
        {"bytes that are no key, declined", Bytes("old"), std::nullopt, GenerateResult::Declined},
        {"a complete pair", Fixture("other512/public.key"), Fixture("other512/private.key"), GenerateResult::NotGenerated},
    };
    for (const auto &c : cases) {
        for (const char *name : {"public.key", "private.key"})
            std::filesystem::remove(dir / name);
        if (c.publicSlot)
            WriteBytes(dir / "public.key", *c.publicSlot);
        if (c.privateSlot)
            WriteBytes(dir / "private.key", *c.privateSlot);
        std::string error;
        const GenerateResult result = StorePublicKeyFile("public.key", "private.key", publicBlob,
                                                         [](const WriteDecision &) { return false; }, &error);
        EXPECT_EQ(result, c.result) << c.name << ": " << error;
        const bool written = c.result == GenerateResult::Generated;
        EXPECT_EQ(Current(dir, "public.key"), written ? std::optional(publicBlob) : c.publicSlot) << c.name;
        EXPECT_EQ(Current(dir, "private.key"), c.privateSlot) << c.name;
    }
}

} // namespace
