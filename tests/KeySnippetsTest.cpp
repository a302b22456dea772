#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "KeySnippets.h"
#include "Licence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

using namespace keys;

namespace {

using namespace notation;
using testing_support::FixturePath;
using testing_support::ReadBytes;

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

const char *FileNameOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "VerifySignature.c";
    case SnippetLanguage::CSharp:
        return "SignatureCheck.cs";
    case SnippetLanguage::Delphi:
        return "SignatureCheck.pas";
    case SnippetLanguage::Cpp:
        break;
    }
    return "VerifySignature.cpp";
}

// Each file in notation/snippets/, less its marks, is exactly what snippet
// writes for the sample key under the default name: the samples the compilers
// see are the real thing, and every place filled in is marked.
TEST_P(KeySnippetFile, SourceFileLessItsMarksIsTheFileForItsSampleKey)
{
    const SnippetLanguage language = GetParam().language;
    std::ifstream in(std::string(TARVELIN_SNIPPET_FILES) + "/" + FileNameOf(language), std::ios::binary);
    ASSERT_TRUE(in) << FileNameOf(language);
    const std::string marked{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::regex mark(R"(/\*@(key|end|name|bytes)\*/|\{@(key|end|name|bytes)\})");
    const auto marks = std::distance(std::sregex_iterator(marked.begin(), marked.end(), mark), std::sregex_iterator());
    EXPECT_GE(marks, 3) << "a key's start and end and at least one use of its name";
    const std::string unmarked = std::regex_replace(marked, mark, "");
    EXPECT_EQ(unmarked.find("/*@"), std::string::npos);
    EXPECT_EQ(unmarked.find("{@"), std::string::npos);
    EXPECT_EQ(KeySnippet(ReadBytes(FixturePath("pair512/public.key")), language, DefaultSnippetName(language)),
              unmarked);
}

const char *RotationFileNameOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "VerifyAnyKey.c";
    case SnippetLanguage::CSharp:
        return "AnyKeyCheck.cs";
    case SnippetLanguage::Delphi:
        return "AnyKeyCheck.pas";
    case SnippetLanguage::Cpp:
        break;
    }
    return "VerifyAnyKey.cpp";
}

// The rotation file the same way: less its marks, it is the file with the
// licence check for the pair512 and other512 keys under the default names;
// less its licence parts as well, the file without it.
TEST_P(KeySnippetFile, RotationFileLessItsMarksIsTheFileForItsSampleKeys)
{
    const SnippetLanguage language = GetParam().language;
    std::ifstream in(std::string(TARVELIN_SNIPPET_FILES) + "/" + RotationFileNameOf(language), std::ios::binary);
    ASSERT_TRUE(in) << RotationFileNameOf(language);
    const std::string marked{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string tags = "key|end|name|bytes|each|more|done|index|function|helper|unit|licence|always|check";
    const std::regex mark("/\\*@(" + tags + ")\\*/|\\{@(" + tags + ")\\}");
    const auto count = [&](const std::string &tag) {
        const std::regex one("/\\*@" + tag + "\\*/|\\{@" + tag + "\\}");
        return std::distance(std::sregex_iterator(marked.begin(), marked.end(), one), std::sregex_iterator());
    };
    EXPECT_GE(count("each"), 1);
    EXPECT_EQ(count("each"), count("more")) << "each text a key has its second copy";
    EXPECT_EQ(count("each"), count("done"));
    EXPECT_EQ(count("key"), 1);
    EXPECT_GE(count("function"), 1);
    EXPECT_GE(count("licence"), 1);
    EXPECT_EQ(count("licence"), count("always"));
    EXPECT_GE(count("check"), 1);
    const std::string unmarked = std::regex_replace(marked, mark, "");
    EXPECT_EQ(unmarked.find("/*@"), std::string::npos);
    EXPECT_EQ(unmarked.find("{@"), std::string::npos);
    const std::vector<KeyBlob> keys = {ReadBytes(FixturePath("pair512/public.key")),
                                       ReadBytes(FixturePath("other512/public.key"))};
    const std::string name = DefaultSnippetName(language);
    EXPECT_EQ(KeysSnippet(keys, language, {name, "", DefaultLicenceFunction()}), unmarked);
    const std::regex licencePart(R"((/\*@licence\*/|\{@licence\})[\s\S]*?(/\*@always\*/|\{@always\}))");
    const std::string plain = std::regex_replace(std::regex_replace(marked, licencePart, ""), mark, "");
    EXPECT_EQ(plain.find("CheckLicence"), std::string::npos);
    EXPECT_EQ(KeysSnippet(keys, language, {name, "", ""}), plain);
}

// Every key once, under its own name, with the length of its own signatures;
// the function, and the names made from it, as given.
TEST_P(KeySnippetFile, RotationFileEmbedsEachKeyAndNamesTheFunction)
{
    const LanguageCase &c = GetParam();
    const std::vector<KeyBlob> keys = {PublicKeyOf(1024), PublicKeyOf(2048)};
    struct Case {
        std::size_t keys;
        std::string name;
        std::string function;
        std::vector<std::string> keyNames;
    };
    const std::string name = DefaultSnippetName(c.language);
    const Case cases[] = {
        {2, name, "", {name + "1", name + "2"}},
        {2, "LicenceKey", "CheckLicence", {"LicenceKey1", "LicenceKey2"}},
        {1, "LicenceKey", "CheckLicence", {"LicenceKey"}},
    };
    for (const Case &r : cases) {
        const std::vector<KeyBlob> blobs(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(r.keys));
        ASSERT_EQ(SnippetKeysProblem(c.language, {r.name, r.function, ""}, r.keys), std::nullopt) << r.name;
        const std::string file = KeysSnippet(blobs, c.language, {r.name, r.function, ""});
        EXPECT_EQ(file.find('$'), std::string::npos) << "a place left unfilled";
        EXPECT_LE(LongestLine(file), 120u);
        for (std::size_t i = 0; i < r.keys; ++i) {
            const std::string keyText = KeyText(blobs[i], c.notation, {r.keyNames[i], SnippetWrap});
            const std::size_t at = file.find(keyText);
            ASSERT_NE(at, std::string::npos) << r.keyNames[i];
            EXPECT_EQ(file.find(keyText, at + 1), std::string::npos) << "the key is in the file twice";
        }
        if (r.keys == 1) {
            EXPECT_EQ(file.find(r.name + "1"), std::string::npos) << "a lone key is not numbered";
        }
        // C and C# ask the key itself for its length.
        const std::map<SnippetLanguage, std::vector<std::string>> lengths = {
            {SnippetLanguage::Cpp, {"*signatureSize = 128;", "*signatureSize = 256;"}},
            {SnippetLanguage::Delphi, {", 128, Data", ", 256, Data"}},
        };
        if (const auto found = lengths.find(c.language); found != lengths.end()) {
            for (std::size_t i = 0; i < r.keys; ++i)
                EXPECT_NE(file.find(found->second[i]), std::string::npos) << found->second[i];
        }
        const auto declaration = [&](const std::string &function) {
            switch (c.language) {
            case SnippetLanguage::C:
                return "int " + function + "(const unsigned char *data";
            case SnippetLanguage::CSharp:
                return "public static bool " + function + "(byte[] data";
            case SnippetLanguage::Delphi:
                return "function " + function + "(const Data";
            case SnippetLanguage::Cpp:
                break;
            }
            return "bool " + function + "(const unsigned char *data";
        };
        const std::string function = r.function.empty() ? DefaultSnippetFunction(c.language) : r.function;
        EXPECT_NE(file.find(declaration(function)), std::string::npos) << function;
        const std::map<SnippetLanguage, std::string> made = {
            {SnippetLanguage::Cpp, r.function.empty() ? "*EmbeddedKey(" : "*" + r.function + "Key("},
            {SnippetLanguage::C, r.function.empty() ? "*embedded_key(" : "*" + r.function + "_key("},
            {SnippetLanguage::CSharp, "public static partial class SignatureCheck\n"},
            {SnippetLanguage::Delphi, r.function.empty() ? "unit SignatureCheck;" : "unit " + r.function + "Unit;"},
        };
        EXPECT_NE(file.find(made.at(c.language)), std::string::npos) << made.at(c.language);
        if (!r.function.empty()) {
            EXPECT_EQ(file.find(declaration(DefaultSnippetFunction(c.language))), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, KeySnippetFile,
                         testing::Values(LanguageCase{"cpp", SnippetLanguage::Cpp, KeyNotation::CppArray},
                                         LanguageCase{"c", SnippetLanguage::C, KeyNotation::CppArray},
                                         LanguageCase{"csharp", SnippetLanguage::CSharp, KeyNotation::CSharpArray},
                                         LanguageCase{"delphi", SnippetLanguage::Delphi, KeyNotation::DelphiArray}),
                         [](const testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

std::string Sha256Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    if (EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), digest, &size) != 1)
        return "no digest";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// What snippet writes for the fixtures' keys, pinned byte for byte by its
// SHA-256: these are the files as they were written when their text was still
// inside the program. A change meant to the files takes new digests from
// `tarvelin-cli snippet --language L [--name N] --public tests/fixtures/K | sha256sum`.
TEST(KeySnippetOutput, IsPinnedForTheFixturesKeys)
{
    struct Case {
        const char *key;
        SnippetLanguage language;
        const char *name; // "": the default
        const char *sha256;
    };
    const Case cases[] = {
        {"pair512", SnippetLanguage::Cpp, "", "db463b631848b5eebbacf8f417c5571dc57814a4ac3fd3d9f870d2ba9147a48a"},
        {"pair512", SnippetLanguage::Cpp, "LicenceKey", "6acb35cbbc70acd1c56235e48230f99d1cbf922e06ec58cb96d2714db538c81c"},
        {"pair512", SnippetLanguage::C, "", "b4e17729a08858d911bca2c2fcb78c18c674ab643053e3476c46125a7543c1c7"},
        {"pair512", SnippetLanguage::C, "LicenceKey", "bd50dc663ed63a83169288c33fbff36bac8531dcaef9cb2dd03ea320a07bde12"},
        {"pair512", SnippetLanguage::CSharp, "", "8ff596c53c92cffc5d9d48d15b4579fdbed5b09db4676e5d53ed8e022c1400d1"},
        {"pair512", SnippetLanguage::CSharp, "LicenceKey", "b5a4c5abad16e9d4568c462e395bec02410506069a52e727c7b9e7bc0d8898f7"},
        {"pair512", SnippetLanguage::Delphi, "", "5637ed7235924bc393d1c37c5c3d935bde0f7c8d2ad7c5fb67416c8219693468"},
        {"pair512", SnippetLanguage::Delphi, "LicenceKey", "a7d8f39443d2ba6fa1e7cd70e4a958bb66766856ee753e8cac85498bbde2f7c7"},
        {"other512", SnippetLanguage::Cpp, "", "dc378238dd3284f336f7e9a46ac4b9bc198ad1041c3de12c70df6c4cb6d2eeee"},
        {"other512", SnippetLanguage::Cpp, "LicenceKey", "f0550a4aaba2d6ee793c5c3ea6385a988616360dee1e359fa8fa5875c4cf9b9c"},
        {"other512", SnippetLanguage::C, "", "b3bf75fd4e7ad8a6da0a800f2b44b903dc8c0657d3cffd2c0e5cb1b49208165e"},
        {"other512", SnippetLanguage::C, "LicenceKey", "c4cf8b657e11e78cbc30346b25f28db4cb5c67223d973e3bde7196d102a8b135"},
        {"other512", SnippetLanguage::CSharp, "", "3ba632230d89028486f6f0cbed55a4a66b9c6e46ef3542fabbed6e251c8d5748"},
        {"other512", SnippetLanguage::CSharp, "LicenceKey", "44e36411adf474faca84859c8b62875b50e3dc4d9920768e422603d3fa6de67b"},
        {"other512", SnippetLanguage::Delphi, "", "cdf70cf847f8552831e6fc761c29632090271cfd1b670044adb558f74a87162b"},
        {"other512", SnippetLanguage::Delphi, "LicenceKey", "6e932cfd5ec3a2981de5b4de145d695b519f59be07e1174883a4b086b277381f"},
        {"rsa16384", SnippetLanguage::Cpp, "", "96e1261e6f25af74317c87dc7b4bb53213b2a97eaa21ee67b3c8cec215926598"},
        {"rsa16384", SnippetLanguage::Cpp, "LicenceKey", "0625cf08472f73f230422783aad71b3e2cf8a2a102794768057888556888e166"},
        {"rsa16384", SnippetLanguage::C, "", "c64ca62b3e29065058de6a4158e60aee88de513c0c7233c026ac66465abedfc9"},
        {"rsa16384", SnippetLanguage::C, "LicenceKey", "2a7772e5b4b20280a572d93d643e10ff192ad429fec6b1c198668139ecd4a8fd"},
        {"rsa16384", SnippetLanguage::CSharp, "", "c8f684fa7ada5b0f4d6a161fff83f6e9b9eba7847f88937f59f7bcfa8620894e"},
        {"rsa16384", SnippetLanguage::CSharp, "LicenceKey", "f7908cbea64ddb0dd4cc33de08cb8921eb25d29d64262e25d53bed83dcaeb23e"},
        {"rsa16384", SnippetLanguage::Delphi, "", "969e49fdd26e7402b4fc21008533de7ae1362a3897650afa7a15a1a171cdc226"},
        {"rsa16384", SnippetLanguage::Delphi, "LicenceKey", "3d1c6caf36c8e3a6955a5078437b1d9cbcadcc145d6c190a1c01eab82cd12da1"},
    };
    for (const Case &c : cases) {
        const std::string name = *c.name ? c.name : DefaultSnippetName(c.language);
        const std::string file =
            KeySnippet(ReadBytes(FixturePath(std::string(c.key) + "/public.key")), c.language, name);
        EXPECT_EQ(Sha256Hex(file), c.sha256) << c.key << " " << FileNameOf(c.language) << " " << name;
    }
}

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
        {SnippetLanguage::Delphi, "CRYPTIMPORTKEY", "'CRYPTIMPORTKEY' is a name the Delphi file uses for something else"},
        {SnippetLanguage::Delphi, "WinCrypt", nullptr},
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

TEST(KeySnippetNames, TheFunctionAndTheKeysOfARotationFileAreRefusedWhereTheyClash)
{
    struct Case {
        SnippetLanguage language;
        const char *function; // "": the default
        const char *name;
        std::size_t keys;
        const char *problem; // nullptr: fine
    };
    const Case cases[] = {
        {SnippetLanguage::C, "check_old", "old_key", 2, nullptr},
        {SnippetLanguage::C, "check-old", "old_key", 2,
         "--function: 'check-old' is not an identifier: use up to 255 ASCII letters, digits and '_', not starting "
         "with a digit"},
        {SnippetLanguage::C, "main", "old_key", 2, "--function: 'main' is the program's entry point"},
        {SnippetLanguage::C, "free", "old_key", 2, "--function: 'free' is a name the C file uses for something else"},
        {SnippetLanguage::C, "class", "old_key", 2, "--function: 'class' is a reserved word in C++"},
        {SnippetLanguage::C, "__check", "old_key", 2,
         "--function: '__check' is reserved to the compiler and its library in C and C++ (it holds '__' or starts "
         "with '_' and a capital letter)"},
        {SnippetLanguage::C, "check", "check", 1, "--name: 'check' is the function's name (--function) too"},
        {SnippetLanguage::C, "check", "check", 2, "--name: 'check' is the function's name (--function) too"},
        {SnippetLanguage::C, "check", "check_key", 1, "--name: 'check_key' is the name of the key helper"},
        {SnippetLanguage::C, "", "embedded_key", 1, "--name: 'embedded_key' is the name of the key helper"},
        {SnippetLanguage::C, "", "verify_signature", 1, "--name: 'verify_signature' is the function's name"},
        {SnippetLanguage::C, "", "verify_signature", 2, nullptr},
        {SnippetLanguage::C, "check", "reversed", 1, "--name: 'reversed' is a name the C file uses for something else"},
        {SnippetLanguage::C, "check", "reversed", 2, nullptr},
        {SnippetLanguage::Cpp, "CheckOld", "OldKey", 16, nullptr},
        {SnippetLanguage::Cpp, "CryptImportKey", "OldKey", 2,
         "--function: 'CryptImportKey' is a name the C++ file uses for something else"},
        {SnippetLanguage::Cpp, "Check", "CheckKey", 2, nullptr},
        {SnippetLanguage::Cpp, "Check", "CheckKey", 1, "--name: 'CheckKey' is the name of the key helper"},
        {SnippetLanguage::CSharp, "Main", "OldKey", 2, "--function: 'Main' is the program's entry point"},
        {SnippetLanguage::CSharp, "SignatureCheck", "OldKey", 2,
         "--function: 'SignatureCheck' is a name the C# file uses for something else"},
        // A static method of other parameters hides no member of object.
        {SnippetLanguage::CSharp, "Equals", "OldKey", 2, nullptr},
        {SnippetLanguage::CSharp, "CheckOld", "ToString", 1,
         "--name: 'ToString' is a member every C# class inherits from object, which the key's field would hide "
         "(warning CS0108)"},
        // Delphi's names ignore case.
        {SnippetLanguage::Delphi, "CheckOld", "CHECKOLD", 2, "--name: 'CHECKOLD' is the function's name (--function) too"},
        {SnippetLanguage::Delphi, "CheckOld", "checkoldunit", 1, "--name: 'checkoldunit' is the name of the unit"},
        {SnippetLanguage::Delphi, "VerifyWith", "OldKey", 2,
         "--function: 'VerifyWith' is a name the Delphi file uses for something else"},
        {SnippetLanguage::Delphi, "Begin", "OldKey", 2, "--function: 'Begin' is a reserved word in Delphi"},
    };
    for (const Case &c : cases) {
        std::optional<std::string> problem;
        if (*c.function)
            if (auto refused = SnippetFunctionProblem(c.language, c.function))
                problem = "--function: " + *refused;
        if (!problem)
            if (auto refused = SnippetKeysProblem(c.language, {c.name, c.function, ""}, c.keys))
                problem = "--name: " + *refused;
        if (c.problem)
            EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.function << " " << c.name;
        else
            EXPECT_EQ(problem, std::nullopt) << c.function << " " << c.name;
    }
    // A name made from the function passes the identifier rules too.
    const std::string longest(251, 'F');
    EXPECT_EQ(SnippetFunctionProblem(SnippetLanguage::Delphi, longest), std::nullopt);
    const auto tooLong = SnippetFunctionProblem(SnippetLanguage::Delphi, longest + "F");
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->rfind("the unit's name '" + longest + "FUnit' made from it: ", 0), 0u) << *tooLong;
}

LicenceBytes Bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string Text(const LicenceBytes &bytes) { return {bytes.begin(), bytes.end()}; }

// What is signed: lines less their trailing blanks, each ended by LF.
TEST(LicenceFormat, CanonicalTextDropsLineEndsAndTrailingBlanksOnly)
{
    const struct {
        const char *text;
        const char *canonical;
    } cases[] = {
        {"", ""},
        {"a", "a\n"},
        {"a\n", "a\n"},
        {"a  \t\r\nb\r\n", "a\nb\n"},
        {" lead\n\tindent\n", " lead\n\tindent\n"},
        {"\n\n", "\n\n"},
        {"a\rb\n", "a\rb\n"},
        {"Jane  Doe \n", "Jane  Doe\n"},
        {"\xc3\xa9t\xc3\xa9 \r\n", "\xc3\xa9t\xc3\xa9\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(CanonicalLicenceText(LicenceText(Bytes(c.text)))), c.canonical) << c.text;
    EXPECT_EQ(Text(LicenceText(Bytes("a\r\nb"))), "a\r\nb\r\n") << "a CRLF text's last line ends as its first";
    EXPECT_EQ(Text(LicenceText(Bytes("a\nb"))), "a\nb\n");
}

// A licence file reads back as written, through every signature length the
// base64 pads differently, with CRLF line ends and blanks a mailer adds.
TEST(LicenceFormat, AFileReadsBackAsWrittenAndAsNotepadOrMailSaveIt)
{
    for (const std::size_t size : {64u, 128u, 129u, 512u, 2048u}) {
        LicenceBytes signature(size);
        for (std::size_t i = 0; i < size; ++i)
            signature[i] = static_cast<std::uint8_t>(i * 7 + size);
        for (const char *text : {"", "Licensee: Jane Doe\nExpires: 2027-12-31\n", "one line", "a\r\nb\r\n"}) {
            const LicenceBytes file = LicenceFile(Bytes(text), signature);
            std::string crlf;
            for (const char c : Text(file))
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            std::string blanks;
            for (const char c : Text(file))
                blanks += c == '\n' ? std::string(" \t\n") : std::string(1, c);
            for (const std::string &form : {Text(file), crlf, blanks, Text(file) + "\n\n  \r\n"}) {
                const ReadLicence read = ReadLicenceFile(Bytes(form));
                ASSERT_EQ(read.state, ReadLicence::State::Sound) << size << " " << text << ": " << read.problem;
                EXPECT_EQ(read.signature, signature) << size << " " << text;
                EXPECT_EQ(read.canonical, CanonicalLicenceText(LicenceText(Bytes(text)))) << size << " " << text;
            }
            const std::string lines = Text(file);
            EXPECT_EQ(lines.find(std::string(LicenceBegin)), Text(LicenceText(Bytes(text))).size());
            for (std::size_t at = 0, end = 0; at < lines.size(); at = end + 1) {
                end = lines.find('\n', at);
                EXPECT_LE(end - at, LicenceBase64Line + 1);
            }
        }
    }
}

// Every change but line ends and trailing blanks: the text is another text,
// and a block changed, cut off or followed by more is no block.
TEST(LicenceFormat, ABlockChangedCutOffOrFollowedIsDamagedAndNoBlockIsNoLicence)
{
    const std::string text = "Licensee: Jane Doe\n";
    const std::string sound = Text(LicenceFile(Bytes(text), LicenceBytes(64, 0xa5)));
    const std::size_t body = sound.find('\n', text.size()) + 1;
    using State = ReadLicence::State;
    const struct {
        const char *what;
        std::string file;
        State state;
    } cases[] = {
        {"no block", text, State::NoBlock},
        {"a BEGIN line indented", text + " " + sound.substr(text.size()), State::NoBlock},
        {"cut before END", sound.substr(0, sound.rfind("-----END")), State::Damaged},
        {"cut inside END", sound.substr(0, sound.size() - 5), State::Damaged},
        {"more after END", sound + "x\n", State::Damaged},
        {"a character not base64", sound.substr(0, body) + "*" + sound.substr(body + 1), State::Damaged},
        {"padding in the middle", sound.substr(0, body) + "=" + sound.substr(body + 1), State::Damaged},
        {"a base64 character taken out", sound.substr(0, body) + sound.substr(body + 1), State::Damaged},
        {"the pad bits not zero", std::string(sound).replace(sound.find("==") - 1, 1, "B"), State::Damaged},
        {"an empty block", text + std::string(LicenceBegin) + "\n" + std::string(LicenceEnd) + "\n", State::Damaged},
        {"a block longer than any signature",
         text + std::string(LicenceBegin) + "\n" + std::string(2736, 'A') + "\n" + std::string(LicenceEnd) + "\n",
         State::Damaged},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadLicenceFile(Bytes(c.file)).state, c.state) << c.what;
    // One byte of the text changed is another text, signed or not.
    std::string changed = sound;
    changed[3] ^= 1;
    EXPECT_NE(ReadLicenceFile(Bytes(changed)).canonical, ReadLicenceFile(Bytes(sound)).canonical);
}

TEST(LicenceFormat, OnlyUtf8TextWithoutABlockOrALineLikeOneIsSigned)
{
    const struct {
        std::string text;
        const char *problem; // the start of the answer, or nothing
    } cases[] = {
        {"Licensee: Jane Doe\r\nSeats: 5\t\n", nullptr},
        {"caf\xc3\xa9 \xf0\x9f\x94\x91\n", nullptr},
        {"", nullptr},
        {"BEGIN TARVELIN SIGNATURE\n", nullptr},
        {std::string("a\0b\n", 4), "holds the control character 0x00 on line 1"},
        {"a\nb\rc\n", "holds the control character 0x0d on line 2"},
        {"a\x1b[0m\n", "holds the control character 0x1b"},
        {"a\x7f\n", "holds the control character 0x7f"},
        {"\xc0\x80\n", "is not UTF-8 text (line 1)"},
        {"ok\n\xed\xa0\x80\n", "is not UTF-8 text (line 2)"},
        {"\xf5\x80\x80\x80\n", "is not UTF-8 text"},
        {"\xe2\x82\n", "is not UTF-8 text"},
        {"a\n" + std::string(LicenceBegin) + "\n", "already holds a signature block (line 2)"},
        {"a\n  -----BEGIN TARVELIN SIGNATURE\n", "has a line that could be taken for a signature block's BEGIN line (line 2)"},
        {"-----END TARVELIN SIGNATURE-----  \n", "has a line that could be taken for a signature block's END line (line 1)"},
        {std::string(MaxLicenceTextBytes + 1, 'a'), "is 1048577 bytes long"},
    };
    for (const auto &c : cases) {
        const auto problem = LicenceTextProblem(Bytes(c.text));
        if (!c.problem) {
            EXPECT_EQ(problem, std::nullopt) << c.text;
            continue;
        }
        ASSERT_TRUE(problem) << c.text;
        EXPECT_EQ(problem->rfind(c.problem, 0), 0u) << *problem;
    }
}

// --licence --function: the check takes the name, the signature check one made from it.
TEST(LicenceFormat, TheLicenceCheckIsNamedAndItsSignatureCheckAfterIt)
{
    const std::vector<KeyBlob> keys = {ReadBytes(FixturePath("pair512/public.key"))};
    for (const SnippetLanguage language :
         {SnippetLanguage::C, SnippetLanguage::Cpp, SnippetLanguage::CSharp, SnippetLanguage::Delphi}) {
        EXPECT_EQ(SnippetLicenceProblem(language, "CheckLicence"), std::nullopt);
        EXPECT_EQ(SnippetLicenceProblem(language, "CheckOld"), std::nullopt);
        const std::string verify = LicenceSignatureFunction(language, "CheckOld");
        const std::string file = KeysSnippet(keys, language, {"OldKey", verify, "CheckOld"});
        EXPECT_NE(file.find("CheckOld("), std::string::npos);
        EXPECT_NE(file.find(verify + "("), std::string::npos);
        EXPECT_EQ(file.find("CheckLicence"), std::string::npos);
        EXPECT_EQ(file.find('$'), std::string::npos) << "a place left unfilled";
        EXPECT_TRUE(SnippetLicenceProblem(language, "licence")) << "the name of the check's own parameter";
        EXPECT_TRUE(SnippetKeysProblem(language, {"CheckOld", verify, "CheckOld"}, 1));
    }
    EXPECT_EQ(LicenceSignatureFunction(SnippetLanguage::C, "check_old"), "check_old_signature");
    EXPECT_EQ(SnippetLicenceProblem(SnippetLanguage::C, "main"), "'main' is the program's entry point");
}

} // namespace
