#include "Crypt_RSA.h"
#include "KeyNotations.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

struct NotationCase {
    const char *name;
    KeyBlob blob;
    std::string cpp;
    std::string delphi;
    std::string letterHex;
};

KeyBlob Counting(std::size_t n)
{
    KeyBlob blob(n);
    std::iota(blob.begin(), blob.end(), std::uint8_t{0});
    return blob;
}

void PrintTo(const NotationCase &c, std::ostream *out) { *out << c.name; }

class KeyNotations : public testing::TestWithParam<NotationCase> {};

TEST_P(KeyNotations, RenderEachNotation)
{
    const NotationCase &c = GetParam();
    EXPECT_EQ(BytesToCppArray(c.blob), c.cpp);
    EXPECT_EQ(BytesToDelphiArray(c.blob), c.delphi);
    EXPECT_EQ(BytesToLetterHex(c.blob), c.letterHex);
    EXPECT_EQ(RenderKey(c.blob, 0), c.cpp);
    EXPECT_EQ(RenderKey(c.blob, 1), c.delphi);
    EXPECT_EQ(RenderKey(c.blob, 2), c.letterHex);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyNotations,
    testing::Values(
        NotationCase{"abc", {97, 98, 99}, "unsigned char key[] = {97,98,99}",
                     "array[0..2] of System.Byte = (97,98,99)", "GBGCGD"},
        NotationCase{"zero", {0}, "unsigned char key[] = {0}", "array[0..0] of System.Byte = (0)", "AA"},
        NotationCase{"max", {255}, "unsigned char key[] = {255}", "array[0..0] of System.Byte = (255)", "PP"},
        NotationCase{"nibbles", {0x0A, 0xF0, 0x5F}, "unsigned char key[] = {10,240,95}",
                     "array[0..2] of System.Byte = (10,240,95)", "AKPAFP"}),
    [](const testing::TestParamInfo<NotationCase> &info) { return std::string(info.param.name); });

TEST(KeyNotationsLong, PublicBlobSizedInputKeepsEveryByte)
{
    const KeyBlob blob = Counting(148);
    const std::string letters = BytesToLetterHex(blob);
    ASSERT_EQ(letters.size(), 296u);
    EXPECT_EQ(letters.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
    EXPECT_EQ(letters.substr(0, 4), "AAAB");
    EXPECT_EQ(letters.substr(292), "JCJD"); // bytes 146, 147

    const std::string delphi = BytesToDelphiArray(blob);
    EXPECT_EQ(delphi.rfind("array[0..147] of System.Byte = (0,1,2,", 0), 0u);
    EXPECT_EQ(delphi.substr(delphi.size() - 9), ",146,147)");
    EXPECT_EQ(delphi.find(' ', std::string("array[0..147] of System.Byte = (").size()), std::string::npos)
        << "no spaces after the prefix";

    const std::string cpp = BytesToCppArray(blob);
    EXPECT_EQ(cpp.substr(cpp.size() - 9), ",146,147}");
}

TEST(KeyNotationsLong, EmptyAndUnknownNotation)
{
    EXPECT_EQ(BytesToLetterHex({}), "");
    EXPECT_EQ(RenderKey({1}, 3), std::nullopt);
    EXPECT_EQ(RenderKey({1}, -1), std::nullopt);
}

} // namespace
