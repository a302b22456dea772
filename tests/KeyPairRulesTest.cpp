// The pair's rules: first as pure functions over key files already read (no
// file, no process), then through the writer, with what is on disk afterwards.
// The new pair comes from a stand-in key maker, so no row waits for a real
// generation.
#include "KeyFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace keys;
using namespace testing_support;
using namespace pair;

namespace {

KeyBlob Fixture(const std::string &name) { return ReadBytes(FixturePath(name)); }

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

// What a new pair over each pair of slot contents gets: a row for each public
// slot content, a column for each private slot content, in the order of
// Contents(). R: replaced, A: asked, L: asked about a lone private key, X: refused.
constexpr const char *NewPairVerdicts[] = {
    "RRAL AAAAA", // missing
    "RRAL AAAAA", // empty
    "RRXX XXXXX", // public blob
    "XXXX XXXXX", // private blob
    "XXXX XXXXX", // private blob, bit length flipped
    "XXXX XXXXX", // private blob, truncated
    "XXXX XXXXX", // PEM private key
    "XXXX XXXXX", // OpenSSH private key
    "AAXX XXXXX", // three bytes
};

char Verdict(std::size_t publicRow, std::size_t privateColumn)
{
    const std::string row = NewPairVerdicts[publicRow];
    std::string cells;
    for (const char c : row)
        if (c != ' ')
            cells += c;
    return cells.at(privateColumn);
}

// A key file as the reader would make it of these bytes, in a file of its own.
KeyFile Slot(const std::string &path, const std::optional<KeyBlob> &bytes, ino_t inode)
{
    KeyFile file = KeyFileOf(path, bytes.value_or(KeyBlob{}));
    file.identity = {true, bytes.has_value(), 1, inode, 1, 1, path};
    return file;
}

PairFiles Pair(const std::optional<KeyBlob> &publicBytes, const std::optional<KeyBlob> &privateBytes)
{
    return {Slot("public.key", publicBytes, 10), Slot("private.key", privateBytes, 11)};
}

TEST(PairRules, EveryPairOfSlotContentsGetsItsVerdict)
{
    const std::vector<Content> contents = Contents();
    for (std::size_t p = 0; p < contents.size(); ++p) {
        for (std::size_t q = 0; q < contents.size(); ++q) {
            const std::string row = std::string(contents[p].name) + " | " + contents[q].name;
            const WriteDecision decision = DecideNewPair(Pair(contents[p].bytes, contents[q].bytes));
            const char expected = Verdict(p, q);
            const WriteVerdict verdict = expected == 'R'   ? WriteVerdict::Replace
                                         : expected == 'X' ? WriteVerdict::Refuse
                                                           : WriteVerdict::Ask;
            EXPECT_EQ(decision.verdict, verdict) << row << ": " << decision.reason;
            EXPECT_EQ(decision.lonePrivateKey, expected == 'L') << row;
            EXPECT_EQ(decision.reason.empty(), expected == 'R') << row;
        }
    }
}

TEST(PairRules, WhatThePairIsAsShown)
{
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    const struct {
        const char *name;
        PairFiles pair;
        KeyPairState state;
        std::string problem;
    } cases[] = {
        {"nothing", Pair(std::nullopt, std::nullopt), KeyPairState::NoPair, ""},
        {"a public key alone", Pair(publicBlob, std::nullopt), KeyPairState::NoPair, ""},
        {"a private key alone", Pair(std::nullopt, privateBlob), KeyPairState::LonePrivateKey, ""},
        {"a pair", Pair(publicBlob, privateBlob), KeyPairState::CompletePair, ""},
        {"two keys", Pair(Fixture("other512/public.key"), privateBlob), KeyPairState::Mismatched,
         "public.key and private.key are not one key pair"},
        {"a damaged private key", Pair(publicBlob, Flipped(privateBlob, 13, 0x01)), KeyPairState::Damaged,
         "private.key holds a damaged private key blob (its bit length 768 does not match its 308 bytes)"},
        {"a PEM public key beside the private key", Pair(Fixture("pair512/public.pem"), privateBlob),
         KeyPairState::Damaged, "public.key holds a PEM public key, not the public key blob of private.key"},
        {"a private key in the public slot", Pair(privateBlob, std::nullopt), KeyPairState::Blocked,
         "public.key holds a private key, not a public key; move it away, then start again"},
        {"three bytes and a key", Pair(Bytes("abc"), Fixture("other512/public.key")), KeyPairState::CompletePair, ""},
    };
    for (const auto &c : cases) {
        const KeyPairView view = ViewOfPair(c.pair);
        EXPECT_EQ(view.state, c.state) << c.name;
        EXPECT_EQ(view.problem, c.problem) << c.name;
        const KeyPairFiles shown = ShownPair(c.pair);
        EXPECT_EQ(shown.publicKey.empty(), c.state == KeyPairState::Blocked || c.pair.publicFile.bytes.empty()) << c.name;
    }

    PairFiles unreadable = Pair(publicBlob, std::nullopt);
    unreadable.privateFile.unreadable = "Permission denied";
    EXPECT_EQ(ViewOfPair(unreadable).problem, "Cannot read the key file private.key (Permission denied); make it "
                                              "readable or remove it, then start again");
    EXPECT_EQ(ShownPair(unreadable).publicKey, KeyBlob{}) << "nothing of a blocked pair is shown";

    PairFiles oneFile = Pair(publicBlob, privateBlob);
    oneFile.privateFile.identity = oneFile.publicFile.identity;
    EXPECT_EQ(ViewOfPair(oneFile).problem,
              "public.key and private.key name the same file; give two different files, then start again");
    EXPECT_EQ(DecideNewPair(oneFile).verdict, WriteVerdict::Refuse);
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
    for (const auto &c : cases) {
        const WriteDecision decision = DecideNewPair(Pair(std::nullopt, c.privateSlot));
        EXPECT_EQ(decision.verdict, WriteVerdict::Ask) << c.question;
        EXPECT_EQ(decision.reason, c.question);
        EXPECT_EQ(decision.lonePrivateKey, c.lonePrivateKey) << c.question;
        EXPECT_EQ(decision.bytes, c.privateSlot) << c.question;
        EXPECT_EQ(decision.path, "private.key") << c.question;
    }
}

TEST(PairRules, AnOutputIsRefusedOnlyOverAKeyOrAProtectedFile)
{
    const ProtectedFile input{"licence.txt", "the input"};
    const struct {
        const char *name;
        std::optional<KeyBlob> bytes;
        const ProtectedFile *sameAs;
        std::string refusal;
    } cases[] = {
        {"a new file", std::nullopt, nullptr, ""},
        {"an earlier signature", KeyBlob{0x07, 0x02, 0x00, 0x00, 0x41, 0x42}, nullptr, ""},
        {"the input", Bytes("licence"), &input, "--out out.bin is the input licence.txt; not writing over it"},
        {"a public key blob", Fixture("pair512/public.key"), nullptr,
         "out.bin holds a 512-bit public key blob; not writing over it"},
        {"a PEM private key", Fixture("pair512/private.pem"), nullptr,
         "out.bin holds a PEM private key; not writing over it"},
    };
    for (const auto &c : cases) {
        const WriteDecision decision = DecideOutput(Slot("out.bin", c.bytes, 12), c.sameAs);
        EXPECT_EQ(decision.verdict, c.refusal.empty() ? WriteVerdict::Replace : WriteVerdict::Refuse) << c.name;
        EXPECT_EQ(decision.reason, c.refusal) << c.name;
    }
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
        const StoreResult stored = StorePublicKeyFile("public.key", "private.key", publicBlob, AnswerAlways(false));
        EXPECT_EQ(stored.result, c.result) << c.name << ": " << stored.reason;
        const bool written = c.result == GenerateResult::Generated;
        EXPECT_EQ(Current(dir, "public.key"), written ? std::optional(publicBlob) : c.publicSlot) << c.name;
        EXPECT_EQ(Current(dir, "private.key"), c.privateSlot) << c.name;
    }
}

} // namespace
