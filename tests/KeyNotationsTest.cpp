/*
 * Checks how key bytes are turned into text, and that a name or line width chosen for that text is
 * handled by each language's rules. Small blobs with hand-written results pin the exact spelling,
 * first through the three direct converters and then through the numbered selector that must agree
 * with them. Long blobs are checked by their length, start and end, and by their longest line. The
 * last tests cover named, wrapped output and the check that decides whether a name may be used.
 */
#include "Crypt_RSA.h"
#include "KeyNotations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace keys;

namespace {

using namespace notation;

// One blob with its expected text in three notations. In letter hex a byte becomes two letters,
// high nibble first, with A for 0 up to P for 15: 97 is 0x61, so G then B.
struct NotationCase {
    const char *name;
    KeyBlob blob;
    std::string cpp;
    std::string delphi;
    std::string letterHex;
};

// Values wrap after 255, so a blob longer than 256 bytes starts again at 0; with 1172 bytes the
// last one is 147.
KeyBlob Counting(std::size_t n)
{
    KeyBlob blob(n);
    std::iota(blob.begin(), blob.end(), std::uint8_t{0});
    return blob;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NotationCase. Failure output then shows the row's name instead of its fields.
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

// The lambda turns each row's name into part of the test name, so names must be unique and hold
// only letters, digits or underscores.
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
    // 148 bytes is the size of a 1024-bit public blob: 20 bytes of headers and a 128-byte modulus.
    // Two letters per byte give the 296 below.
    const KeyBlob blob = Counting(148);
    const std::string letters = BytesToLetterHex(blob);
    ASSERT_EQ(letters.size(), 296u);
    EXPECT_EQ(letters.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
    EXPECT_EQ(letters.substr(0, 4), "AAAB");
    EXPECT_EQ(letters.substr(292), "JCJD"); // bytes 146, 147

    const std::string delphi = BytesToDelphiArray(blob);
    // rfind with position 0 can match only at the start, so this is a prefix test. The upper bound
    // in the brackets is the last index, 147, not the count.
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
    // Numbers outside 0 to 2 on either side give no text at all, which callers can tell apart from
    // the empty text of an empty blob.
    EXPECT_EQ(RenderKey({1}, -1), std::nullopt);
}

// Plain pointers rather than strings: GCC 12 -O3 warns of an array of
// aggregates holding strings (-Wmaybe-uninitialized).
struct KeyTextCase {
    KeyNotation notation;
    const char *name;
    // Bytes per line, not characters; 0 keeps the text on one line. With 2, the letters GBGCGD
    // break after four.
    std::size_t wrap;
    const char *text;
};

TEST(KeyText, NamesAndWrapsInEachLanguagesOwnWay)
{
    const KeyBlob abc{97, 98, 99};
    const KeyTextCase cases[] = {
        {KeyNotation::CppArray, "Pub", 0, "unsigned char Pub[] = {97,98,99}"},
        {KeyNotation::CppArray, "", 2, "unsigned char key[] = {\n    97,98,\n    99\n}"},
        {KeyNotation::CSharpArray, "", 0, "byte[] key = {97,98,99}"},
        {KeyNotation::CSharpArray, "Vendor", 3, "byte[] Vendor = {\n    97,98,99\n}"},
        {KeyNotation::DelphiArray, "Pub", 0, "Pub: array[0..2] of System.Byte = (97,98,99)"},
        {KeyNotation::DelphiArray, "", 2, "array[0..2] of System.Byte = (\n  97,98,\n  99\n)"},
        {KeyNotation::LetterHex, "", 2, "GBGC\nGD"},
        {KeyNotation::LetterHex, "", 3, "GBGCGD"},
    };
    // An empty name falls back to "key" in C++ and C#, while Delphi drops the name and its colon.
    // Once wrapping is on, array brackets get their own lines even if the bytes fit on one; letter
    // hex gets no break then.
    for (const KeyTextCase &c : cases)
        EXPECT_EQ(KeyText(abc, c.notation, {c.name, c.wrap}), c.text);
}

TEST(KeyText, DefaultsAreTheWindowsTextsAndWrappedLinesStayShort)
{
    const KeyBlob blob = Counting(1172); // a 2048-bit private blob's size
    // The cast ties the enumerators to the selector's numbers: reordering the first three values
    // of KeyNotation would break this equality.
    for (int tab = 0; tab < 3; ++tab)
        EXPECT_EQ(KeyText(blob, static_cast<KeyNotation>(tab), {}), RenderKey(blob, tab)) << tab;
    // Unwrapped, these bytes take over 4,100 characters, so wrapping is what keeps Delphi text
    // within the limit.
    EXPECT_GT(LongestLine(BytesToDelphiArray(blob)), DelphiLineLimit);

    // 255 takes three digits, the widest a byte can be. A full line is then 250 times "255," plus
    // the indent, about 1,004 characters.
    const KeyBlob highBytes(1172, 255);
    const std::string longestName(MaxNameLength, 'K');
    for (const KeyNotation notation : {KeyNotation::CppArray, KeyNotation::DelphiArray, KeyNotation::CSharpArray}) {
        const std::string text = KeyText(highBytes, notation, {longestName, MaxWrap});
        EXPECT_LE(LongestLine(text), DelphiLineLimit) << static_cast<int>(notation);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "4 full lines of 250 and one of 172, between the brackets";
    }
    // The line break is not counted, and a closing one adds no longer line.
    EXPECT_EQ(LongestLine("ab\nabcd\n"), 4u);
}

// No value means the name can be used. An empty name is a problem here although KeyText accepts
// one as its default, so the two must not be treated alike. Delphi ignores case, hence "Class" is
// reserved there but free in C++. The accented letter fails as two non-ASCII bytes.
TEST(KeyText, NamesMustBeIdentifiersOfTheLanguage)
{
    struct Case {
        KeyNotation notation;
        std::string name;
        std::optional<std::string> problem;
    };
    const std::string notIdentifier = " is not an identifier: use up to 255 ASCII letters, digits and '_', not starting with a digit";
    const Case cases[] = {
        {KeyNotation::CppArray, "PublicKey", std::nullopt},
        {KeyNotation::CppArray, "_key2", std::nullopt},
        {KeyNotation::CppArray, std::string(255, 'k'), std::nullopt},
        {KeyNotation::CppArray, std::string(256, 'k'), "'" + std::string(256, 'k') + "'" + notIdentifier},
        {KeyNotation::CppArray, "", "''" + notIdentifier},
        {KeyNotation::CppArray, "2key", "'2key'" + notIdentifier},
        {KeyNotation::CSharpArray, "my-key", "'my-key'" + notIdentifier},
        {KeyNotation::DelphiArray, "cl\xc3\xa9", "'cl\xc3\xa9'" + notIdentifier},
        {KeyNotation::CppArray, "class", "'class' is a reserved word in C++"},
        {KeyNotation::CppArray, "Class", std::nullopt},
        {KeyNotation::DelphiArray, "Class", "'Class' is a reserved word in Delphi"},
        {KeyNotation::CSharpArray, "readonly", "'readonly' is a reserved word in C#"},
        {KeyNotation::CppArray, "readonly", std::nullopt},
        {KeyNotation::LetterHex, "key", "the letter-hex text has no name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NameProblem(c.notation, c.name), c.problem) << c.name;
}

} // namespace
