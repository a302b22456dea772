// Run with an OpenSSL configuration that loads no provider with RSA in it,
// so every key operation fails as it would on a broken installation.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "WindowSupport.h"

using namespace keys;
using namespace testing_support;

namespace {

// OpenSSL's own reason is told, not only that it failed.
constexpr const char *NoRsa = "OpenSSL cannot make an RSA key (unsupported)";

TEST(WithoutProvider, GenerateKeyPairLeavesBothOutputsAlone)
{
    KeyBlob privateKey = Bytes("old private");
    KeyBlob publicKey;
    EXPECT_FALSE(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[1]));
    EXPECT_EQ(privateKey, Bytes("old private"));
    EXPECT_TRUE(publicKey.empty());
    const base::Result<GeneratedPair> pair = GenerateKeyPairOrReason(KeySizeFlags[1]);
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.reason(), NoRsa);
}

// A key the provider cannot read has no length: never "0 bits".
TEST(WithoutProvider, AKeyLengthIsAFailureNeverZeroBits)
{
    for (const char *file : {"pair512/public.key", "pair512/private.key"}) {
        const base::Result<int> bits = KeyLength(Fixture(file));
        ASSERT_FALSE(bits) << file;
        EXPECT_EQ(bits.reason(), "OpenSSL cannot read it as an RSA key") << file;
        EXPECT_EQ(GetKeyLength(Fixture(file)), 0) << file;
    }
}

// import, snippet and generate fail, write nothing and name no size.
TEST(WithoutProvider, ImportAndSnippetFailAndWriteNothing)
{
    const TempDir dir;
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"import of a private blob", {"import", FixturePath("pair512/private.key").string()}},
        {"import of a public blob", {"import", FixturePath("pair512/public.key").string()}},
        {"import of a PEM private key", {"import", FixturePath("pair512/private.pem").string()}},
        {"snippet", {"snippet", "--language", "c", "--public", FixturePath("pair512/public.key").string()}},
        {"snippet of a PEM public key",
         {"snippet", "--language", "csharp", "--public", FixturePath("pair512/public.pem").string()}},
        {"generate", {"generate", "--bits", "1024"}},
    };
    for (const auto &c : cases) {
        const CliRun run = Cli(dir.path(), c.args);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_FALSE(Contains(run.err, " 0-bit")) << c.name << ": " << run.err;
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{}) << c.name;
    }
    const CliRun generate = Cli(dir.path(), {"generate", "--bits", "1024"});
    EXPECT_EQ(generate.err, "tarvelin-cli: could not generate a 1024-bit RSA key pair: " + std::string(NoRsa) + "\n");
}

TEST_F(KeyWindowTest, AFailedGenerationWritesNothing)
{
    Write("public.key", Bytes("old public"));
    const auto form = Open();
    form->cmbLength->setCurrentIndex(2);
    // Replacing it is agreed to; the generation itself fails.
    QString question;
    AnswerNextQuestion(QMessageBox::Yes, question);
    form->btnGenKeysClick();
    EXPECT_EQ(question.toStdString(), "public.key holds 10 bytes that are not a key. Replace it with a new pair?");
    ExpectNoPairState(*form, "Could not generate a 2048-bit RSA key pair: " + std::string(NoRsa) + ".");
    EXPECT_EQ(ViewOf(*form).sizeText, "2048 bits");
    EXPECT_EQ(Read("public.key"), Bytes("old public"));
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"public.key"});
}

} // namespace
