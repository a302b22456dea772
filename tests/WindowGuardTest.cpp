// The guard and the soundness check as the window meets them beside
// tarvelin-cli: one question for both front ends, and damaged halves named,
// shown and never replaced.
#include "CliRun.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

using namespace keys;
using namespace testing_support;

namespace {

// Puts unusual contents into public.key and private.key, then compares what tarvelin-cli prints
// with what the window shows for the same files. The first test covers a PEM key that a new pair
// would overwrite, the second a public slot without a public key blob, the third blobs with
// damaged fields. Expected sentences are built once for each case and checked against either front
// end where both are asked. The files are read back afterwards, because a refusal must leave their
// bytes as they were.
const std::filesystem::path Fixtures = FixturePath("");

TEST_F(KeyWindowTest, EveryFrontEndAsksTheSameGuard)
{
    const KeyBlob pem = Fixture("pair512/private.pem");
    Write("private.key", pem);
    // Both generate and import are held to this one string, so their wording cannot drift apart.
    const std::string refusal = "tarvelin-cli: private.key holds a PEM private key; pass --force to replace it\n";

    const CliRun generate = Cli(dir.path(), {"generate", "--bits", "512"});
    EXPECT_EQ(generate.status, 1);
    EXPECT_EQ(generate.err, refusal);
    std::filesystem::copy_file(Fixtures / "other512/private.key", dir / "other.key");
    MakeOwnerOnly(dir / "other.key");
    const CliRun import = Cli(dir.path(), {"import", "other.key"});
    EXPECT_EQ(import.status, 1);
    EXPECT_EQ(import.err, refusal);

    const auto form = Open();
    QString question;
    // The answer has to be arranged before the click, because the message box is modal and the
    // click does not return until it is closed.
    AnswerNextQuestion(QMessageBox::No, question);
    form->btnGenKeysClick();
    EXPECT_EQ(question.toStdString(), "private.key holds a PEM private key. Replace it with a new pair?");
    EXPECT_EQ(Read("private.key"), pem);
    // Answering No stops the whole pair: no public key may appear beside the old private one.
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));

    // The PEM file of another pair imports over it only with --force.
    const CliRun forced = Cli(dir.path(), {"import", "--force", (Fixtures / "pair512/private-pkcs1.pem").string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Import stores key blobs whatever notation it read, and it writes the public half too, which
    // did not exist until now.
    EXPECT_EQ(Read("private.key"), Fixture("pair512/private.key"));
    EXPECT_EQ(Read("public.key"), Fixture("pair512/public.key"));
}

TEST_F(KeyWindowTest, APublicFileThatHoldsNoPublicKeyBlobBesideASoundPrivateKeyIsNamed)
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    // Fixed bytes that are no key, the same every run.
    KeyBlob noise(148);
    // The cast keeps the low 8 bits: byte 0 is 11, byte 1 is 48, and byte 7 is 270 - 256 = 14. At
    // 148 bytes the noise is as long as a 1024-bit public key blob (20 + 128), so length alone
    // must not make it a key.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const struct {
        const char *name;
        KeyBlob publicSlot;
        std::string holds;
    } cases[] = {
        {"what export writes", Fixture("pair512/public.pem"), "a PEM public key"},
        {"bytes that are no key", noise, "148 bytes that are not a key"},
        {"a licence text", Bytes("Licensed to: one seat\n"), "22 bytes that are not a key"},
    };
    for (const auto &c : cases) {
        // Both files are written anew for each case, since the repair at the end of the round
        // before replaced public.key.
        Write("public.key", c.publicSlot);
        Write("private.key", privateBlob);
        MakeOwnerOnly(dir / "private.key");
        const std::string problem = "public.key holds " + c.holds + ", not the public key blob of private.key";
        const WindowView view = ViewOf(*Open());
        EXPECT_FALSE(view.generateEnabled) << c.name;
        // The window shows the slot's bytes even though they are no key blob, while show below
        // prints nothing to standard output, where a build might take it for the key.
        EXPECT_EQ(view.publicText, notation::BytesToCppArray(c.publicSlot)) << c.name;
        EXPECT_EQ(view.instructions, problem + ". " + DeleteInstruction("public.key", "private.key")) << c.name;
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"show"}, {"show", "--key", "public"}}) {
            const CliRun run = Cli(dir.path(), args);
            EXPECT_EQ(run.status, 1) << c.name << " / " << args.size();
            EXPECT_EQ(run.out, "") << c.name;
            EXPECT_EQ(run.err, "tarvelin-cli: " + problem + "\n") << c.name;
        }
        const CliRun info = Cli(dir.path(), {"info"});
        if (c.holds == "a PEM public key") {
            // info reads a key of any format import reads, and names it.
            EXPECT_EQ(info.status, 0) << c.name;
            EXPECT_TRUE(Contains(info.out, ", a SubjectPublicKeyInfo public key in PEM\n")) << info.out;
        } else {
            EXPECT_EQ(info.status, 1) << c.name;
            EXPECT_EQ(info.err, "tarvelin-cli: public.key: " + c.holds + "\n") << c.name;
        }
        // Checked before the repair, to prove that neither opening the window nor show nor info
        // changed the file.
        EXPECT_EQ(Read("public.key"), c.publicSlot) << c.name;
        // The public key rebuilt from the private one mends the pair.
        EXPECT_EQ(Cli(dir.path(), {"public-from-private"}).status, 1) << c.name;
        // Without -f the command refuses, because public.key exists, whatever it holds. With -f it
        // restores the exact blob, and show accepts the pair again.
        EXPECT_EQ(Cli(dir.path(), {"public-from-private", "-f"}).status, 0) << c.name;
        EXPECT_EQ(Read("public.key"), Fixture("pair512/public.key")) << c.name;
        EXPECT_EQ(Cli(dir.path(), {"show"}).status, 0) << c.name;
    }
}

TEST_F(KeyWindowTest, ADamagedHalfIsShownNamedAndNeverReplaced)
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    // Offset 16 of a public key blob is its exponent, after the 8-byte header, the magic and the
    // bit length. In a 512-bit private key blob the first prime starts at 84 and d at 244, so the
    // second case damages one byte in each and leaves the header and modulus alone.
    const struct {
        const char *name;
        KeyBlob publicSlot;
        KeyBlob privateSlot;
        std::string problem;
    } cases[] = {
        {"public exponent 1", WithWord(Fixture("pair512/public.key"), 16, 1), privateBlob,
         "public.key holds a damaged public key blob (the public exponent is 1)."},
        {"prime and d flipped", Fixture("pair512/public.key"), Flipped(privateBlob, {84 + 3, 244 + 5}),
         "private.key holds a damaged private key blob (the private key's primes do not give its modulus)."},
    };
    for (const auto &c : cases) {
        Write("public.key", c.publicSlot);
        Write("private.key", c.privateSlot);
        const auto form = Open();
        // Calls the handler directly, so the refusal is tested even though the button is disabled.
        form->btnGenKeysClick();
        const WindowView view = ViewOf(*form);
        EXPECT_FALSE(view.generateEnabled) << c.name;
        // Both halves are shown, the sound one and the damaged one, so the user can see what would
        // be deleted.
        EXPECT_EQ(view.publicText, notation::BytesToCppArray(c.publicSlot)) << c.name;
        EXPECT_EQ(view.privateText, notation::BytesToCppArray(c.privateSlot)) << c.name;
        EXPECT_EQ(view.instructions, c.problem + " " + DeleteInstruction("public.key", "private.key")) << c.name;
        EXPECT_EQ(Read("public.key"), c.publicSlot) << c.name;
        EXPECT_EQ(Read("private.key"), c.privateSlot) << c.name;
    }
}

} // namespace
