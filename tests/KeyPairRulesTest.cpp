// The pair's rules as pure functions over key files already read: no file, no
// process. KeyPairWriterTest takes the same slot contents through the writer.
#include "KeyPairRules.h"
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

// A key file as the reader would make it of these bytes, in a file of its own.
KeyFile Slot(const std::string &path, const std::optional<KeyBlob> &bytes, ino_t inode)
{
    // A missing file gets empty bytes, just like an empty file; only the flag in the identity
    // below keeps the two apart.
    KeyFile file = KeyFileOf(path, bytes.value_or(KeyBlob{}));
    file.identity = {true, bytes.has_value(), 1, inode, 1, 1, path};
    return file;
}

// The differing inodes make these two separate files. With equal identities the rules would report
// one file named twice before looking at any key.
PairFiles Pair(const std::optional<KeyBlob> &publicBytes, const std::optional<KeyBlob> &privateBytes)
{
    return {Slot("public.key", publicBytes, 10), Slot("private.key", privateBytes, 11)};
}

// Crosses each slot content with each other one, including itself, and compares the decision with
// the letter the shared table gives for that row and column.
TEST(PairRules, EveryPairOfSlotContentsGetsItsVerdict)
{
    const std::vector<Content> contents = Contents();
    for (std::size_t p = 0; p < contents.size(); ++p) {
        for (std::size_t q = 0; q < contents.size(); ++q) {
            const std::string row = std::string(contents[p].name) + " | " + contents[q].name;
            const WriteDecision decision = DecideNewPair(Pair(contents[p].bytes, contents[q].bytes));
            const char expected = Verdict(p, q);
            // R and X have verdicts of their own; any other letter expects a question. L is such a
            // question too, and it also sets the lone private key flag checked below.
            const WriteVerdict verdict = expected == 'R'   ? WriteVerdict::Replace
                                         : expected == 'X' ? WriteVerdict::Refuse
                                                           : WriteVerdict::Ask;
            EXPECT_EQ(decision.verdict, verdict) << row << ": " << decision.reason;
            EXPECT_EQ(decision.lonePrivateKey, expected == 'L') << row;
            // Only a plain replacement comes without a reason; both a refusal and a question must
            // carry text to show.
            EXPECT_EQ(decision.reason.empty(), expected == 'R') << row;
        }
    }
}

TEST(PairRules, WhatThePairIsAsShown)
{
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    const KeyBlob msPublic = Fixture("formats/msblob-public.key");
    // Rows may leave out the last value, which then stays false. In the damaged row, flipping bit
    // 0 of byte 13 changes the second byte of the little-endian bit length from 0x02 to 0x03, so
    // 512 reads as 768. A 512-bit private blob is 308 bytes, which no longer fits.
    const struct {
        const char *name;
        PairFiles pair;
        KeyPairState state;
        std::string problem;
        bool encrypted = false; // a complete pair whose private key is kept encrypted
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
        // An encrypted private key is a private key: with its public blob a
        // pair, beside anything else a pair that is named as damaged.
        {"a public key and an encrypted PEM private key", Pair(msPublic, Fixture("formats/key-pkcs8-encrypted.pem")),
         KeyPairState::CompletePair, "", true},
        {"a public key and an encrypted DER private key", Pair(msPublic, Fixture("formats/key-pkcs8-encrypted.der")),
         KeyPairState::CompletePair, "", true},
        {"a plain PEM private key", Pair(msPublic, Fixture("formats/key-pkcs8.pem")), KeyPairState::CompletePair, ""},
        {"a PKCS#1 PEM key encrypted by OpenSSL's own scheme", Pair(msPublic, Fixture("formats/key-pkcs1-encrypted.pem")),
         KeyPairState::CompletePair, ""},
        {"an encrypted private key beside three bytes", Pair(Bytes("abc"), Fixture("formats/key-pkcs8-encrypted.pem")),
         KeyPairState::Damaged, "public.key holds 3 bytes that are not a key, not the public key blob of private.key"},
        {"an encrypted private key beside a PEM public key",
         Pair(Fixture("formats/public-spki.pem"), Fixture("formats/key-pkcs8-encrypted.der")), KeyPairState::Damaged,
         "public.key holds a PEM public key, not the public key blob of private.key"},
        {"an encrypted private key alone", Pair(std::nullopt, Fixture("formats/key-pkcs8-encrypted.pem")),
         KeyPairState::NoPair, ""},
    };
    // CompletePair does not mean that both slots hold matching keys: three stray bytes beside a
    // public blob count as one. The same bytes beside an encrypted private key are Damaged. An
    // encrypted key alone is NoPair, not LonePrivateKey, and a PKCS#1 key encrypted in OpenSSL's
    // own way does not set the encrypted flag.
    for (const auto &c : cases) {
        const KeyPairView view = ViewOfPair(c.pair);
        EXPECT_EQ(view.state, c.state) << c.name;
        EXPECT_EQ(view.problem, c.problem) << c.name;
        EXPECT_EQ(view.privateEncrypted, c.encrypted) << c.name;
        const KeyPairFiles shown = ShownPair(c.pair);
        EXPECT_EQ(shown.privateEncrypted, c.encrypted) << c.name;
        // Damaged and mismatched pairs still show the public slot's bytes. A blocked pair shows
        // none, so a private key lying in the public slot is not presented as a public key.
        EXPECT_EQ(shown.publicKey.empty(), c.state == KeyPairState::Blocked || c.pair.publicFile.bytes.empty()) << c.name;
    }

    // Never replaced, never an output.
    const PairFiles encrypted = Pair(msPublic, Fixture("formats/key-pkcs8-encrypted.pem"));
    // The encrypted key cannot be compared with the public blob without its password, yet the pair
    // is protected as firmly as a plain one.
    const WriteDecision newPair = DecideNewPair(encrypted);
    EXPECT_EQ(newPair.verdict, WriteVerdict::Refuse);
    EXPECT_EQ(newPair.reason, "public.key and private.key already hold a key pair; delete them before generating new keys");
    // The null pointer says that the output is no protected file, so this refusal comes from the
    // file's contents alone.
    EXPECT_EQ(DecideOutput(encrypted.privateFile, nullptr).verdict, WriteVerdict::Refuse);

    // Without the error text this is the "public key alone" row, which is NoPair. The text must
    // win over the missing bytes, or a key that could not be read would pass for an empty slot.
    PairFiles unreadable = Pair(publicBlob, std::nullopt);
    unreadable.privateFile.unreadable = "Permission denied";
    EXPECT_EQ(ViewOfPair(unreadable).problem, "Cannot read the key file private.key (Permission denied); make it "
                                              "readable or remove it, then start again");
    EXPECT_EQ(ShownPair(unreadable).publicKey, KeyBlob{}) << "nothing of a blocked pair is shown";

    // The bytes still form a matching pair, so only the shared identity can cause the problem. The
    // message names private.key even though the copied identity carries the path public.key.
    PairFiles oneFile = Pair(publicBlob, privateBlob);
    oneFile.privateFile.identity = oneFile.publicFile.identity;
    EXPECT_EQ(ViewOfPair(oneFile).problem,
              "public.key and private.key name the same file; give two different files, then start again");
    EXPECT_EQ(DecideNewPair(oneFile).verdict, WriteVerdict::Refuse);
}

// With the public slot missing, what lies in the private slot is put to the user rather than
// replaced silently or refused outright.
TEST(PairRules, TheQuestionSaysWhatTheFileSeemsToHold)
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    const KeyBlob msPublic = Fixture("formats/msblob-public.key");
    const struct {
        KeyBlob privateSlot;
        std::string question;
        // True only for an intact private key blob. PEM and OpenSSH private keys, and a damaged
        // blob, get the ordinary question.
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
        // The decision carries the path and the exact bytes it was made on, so a caller can tell
        // which contents the question was about.
        EXPECT_EQ(decision.bytes, c.privateSlot) << c.question;
        EXPECT_EQ(decision.path, "private.key") << c.question;
    }
}

// Unlike a new pair, an output leads to no question in these rows: it is either written or refused
// with a reason.
TEST(PairRules, AnOutputIsRefusedOnlyOverAKeyOrAProtectedFile)
{
    // The path and the description both go into the refusal, as "is the input licence.txt".
    const ProtectedFile input{"licence.txt", "the input"};
    const struct {
        const char *name;
        std::optional<KeyBlob> bytes;
        // Points to the protected file that the output turned out to be, or null if it is none.
        // The bytes "licence" are not a key, so that row is refused through this pointer alone.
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
    // The earlier signature starts with 07 02 00 00, as a private key blob does, but its six bytes
    // are shorter than the 8-byte blob header. A matching start must not be enough to refuse, or
    // such an output could not be written again.
    for (const auto &c : cases) {
        const WriteDecision decision = DecideOutput(Slot("out.bin", c.bytes, 12), c.sameAs);
        // An empty refusal text in the row stands for Replace, so the verdict and its reason are
        // checked from one value.
        EXPECT_EQ(decision.verdict, c.refusal.empty() ? WriteVerdict::Replace : WriteVerdict::Refuse) << c.name;
        EXPECT_EQ(decision.reason, c.refusal) << c.name;
    }
}

} // namespace
