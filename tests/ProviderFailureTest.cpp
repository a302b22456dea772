// Run with an OpenSSL configuration that loads no provider with RSA in it,
// so every key operation fails as it would on a broken installation.
#include "Crypt_RSA.h"
#include "WindowSupport.h"

using namespace keys;
using namespace testing_support;

namespace {

TEST(WithoutProvider, GenerateKeyPairLeavesBothOutputsAlone)
{
    KeyBlob privateKey = Bytes("old private");
    KeyBlob publicKey;
    EXPECT_FALSE(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[1]));
    EXPECT_EQ(privateKey, Bytes("old private"));
    EXPECT_TRUE(publicKey.empty());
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
    ExpectNoPairState(*form, "Could not generate a 2048-bit RSA key pair.");
    EXPECT_EQ(ViewOf(*form).sizeText, "2048 bits");
    EXPECT_EQ(Read("public.key"), Bytes("old public"));
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"public.key"});
}

} // namespace
