#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "KeySnippets.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace notation;

struct LanguageCase {
    const char *name;
    SnippetLanguage language;
    KeyNotation notation;
};

void PrintTo(const LanguageCase &c, std::ostream *out) { *out << c.name; }

class KeySnippetFile : public testing::TestWithParam<LanguageCase> {};

// One pair per size for the whole run: generating them is the slow part.
const KeyBlob &PublicKeyOf(unsigned bits)
{
    static std::map<unsigned, KeyBlob> keys;
    KeyBlob &publicKey = keys[bits];
    KeyBlob privateKey;
    if (publicKey.empty() && !GenerateKeyPair(privateKey, publicKey, KeySizeFlagWord(bits)))
        ADD_FAILURE() << "GenerateKeyPair failed at " << bits;
    return publicKey;
}

TEST_P(KeySnippetFile, EmbedsTheKeyAsShowPrintsItAndTheSignatureLength)
{
    const LanguageCase &c = GetParam();
    for (const unsigned bits : {1024u, 2048u}) {
        const KeyBlob &blob = PublicKeyOf(bits);
        for (const std::string &name : {DefaultSnippetName(c.language), std::string("LicenceKey")}) {
            ASSERT_EQ(SnippetNameProblem(c.language, name), std::nullopt) << name;
            const std::string file = KeySnippet(blob, c.language, name);
            const std::string keyText = KeyText(blob, c.notation, {name, SnippetWrap});
            const std::size_t at = file.find(keyText);
            ASSERT_NE(at, std::string::npos) << bits << " " << name;
            EXPECT_EQ(file.find(keyText, at + 1), std::string::npos) << "the key is in the file twice";
            EXPECT_EQ(file.find('$'), std::string::npos) << "a place left unfilled";
            EXPECT_LE(LongestLine(file), 120u);
            // The length check is the modulus length of this very key; C asks OpenSSL.
            if (c.language != SnippetLanguage::C) {
                const std::string check = (c.language == SnippetLanguage::Delphi ? "<> " : "!= ") + std::to_string(bits / 8);
                EXPECT_NE(file.find(check), std::string::npos) << bits;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, KeySnippetFile,
                         testing::Values(LanguageCase{"cpp", SnippetLanguage::Cpp, KeyNotation::CppArray},
                                         LanguageCase{"c", SnippetLanguage::C, KeyNotation::CppArray},
                                         LanguageCase{"csharp", SnippetLanguage::CSharp, KeyNotation::CSharpArray},
                                         LanguageCase{"delphi", SnippetLanguage::Delphi, KeyNotation::DelphiArray}),
                         [](const testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

TEST(KeySnippetNames, ANameTheFileUsesIsRefusedAndOnlyThat)
{
    struct Case {
        SnippetLanguage language;
        const char *name;
        const char *problem; // nullptr: the name is fine
    };
    const Case cases[] = {
        {SnippetLanguage::Cpp, "key", "'key' is a name the C++ file uses for something else"},
        {SnippetLanguage::Cpp, "Key", nullptr},
        {SnippetLanguage::Cpp, "CryptImportKey", "'CryptImportKey' is a name the C++ file uses for something else"},
        {SnippetLanguage::Cpp, "VerifySignature", "'VerifySignature' is a name the C++ file uses for something else"},
        // Words only in comments, strings and #include lines name nothing.
        {SnippetLanguage::Cpp, "tarvelin", nullptr},
        {SnippetLanguage::Cpp, "wincrypt", nullptr},
        {SnippetLanguage::C, "MSBLOB", nullptr},
        {SnippetLanguage::C, "reversed", "'reversed' is a name the C file uses for something else"},
        {SnippetLanguage::C, "restrict", "'restrict' is a reserved word in C"},
        {SnippetLanguage::C, "publicKey", nullptr},
        {SnippetLanguage::CSharp, "Array", "'Array' is a name the C# file uses for something else"},
        {SnippetLanguage::CSharp, "SignatureCheck", "'SignatureCheck' is a name the C# file uses for something else"},
        {SnippetLanguage::CSharp, "byte", "'byte' is a reserved word in C#"},
        // Delphi's names ignore case.
        {SnippetLanguage::Delphi, "hash", "'hash' is a name the Delphi file uses for something else"},
        {SnippetLanguage::Delphi, "WINCRYPT", "'WINCRYPT' is a name the Delphi file uses for something else"},
        {SnippetLanguage::Delphi, "Begin", "'Begin' is a reserved word in Delphi"},
        {SnippetLanguage::Delphi, "LicenceKey", nullptr},
    };
    for (const Case &c : cases) {
        const auto problem = SnippetNameProblem(c.language, c.name);
        if (c.problem)
            EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.name;
        else
            EXPECT_EQ(problem, std::nullopt) << c.name;
    }
}

} // namespace
