#include "KeySnippets.h"

#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "SnippetFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace notation {

namespace {

// Each file in notation/snippets/ is a whole source file as it compiles: the
// places filled in are marked by a comment before a sample of what goes there.
// "@key" stands before the key text and "@end" after it, "@name" before each
// other use of the key's identifier, "@bytes" before the length of every
// signature of the key. The samples are the key of tests/fixtures/pair512, the
// default name and 64.
// The rotation files hold two keys, pair512's and other512's, named with 1 and
// 2 after the default name: "@each" starts the text written once a key, its
// first copy, "@more" the second copy, left out, and "@done" ends both. In
// them "@index" stands before the key's place from 0, "@function" before the
// function's name and "@helper" and "@unit" before the names made from it.
// Text between "@licence" and "@always" is there only with the licence check,
// whose function's name "@check" stands before.
std::string_view MarkedFileOf(SnippetLanguage language, bool rotation)
{
    switch (language) {
    case SnippetLanguage::C:
        return rotation ? snippet_files::VerifyAnyKey_c : snippet_files::VerifySignature_c;
    case SnippetLanguage::CSharp:
        return rotation ? snippet_files::AnyKeyCheck_cs : snippet_files::SignatureCheck_cs;
    case SnippetLanguage::Delphi:
        return rotation ? snippet_files::AnyKeyCheck_pas : snippet_files::SignatureCheck_pas;
    case SnippetLanguage::Cpp:
        break;
    }
    return rotation ? snippet_files::VerifyAnyKey_cpp : snippet_files::VerifySignature_cpp;
}

bool Among(const auto &words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool IdentifierCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

constexpr auto NamedTags =
    std::to_array<std::string_view>({"name", "bytes", "index", "function", "helper", "unit", "check"});
constexpr auto PlainTags = std::to_array<std::string_view>({"each", "done", "licence", "always"});

// The file with each marked place and its sample as $KEY$, $NAME$, $BYTES$,
// $INDEX$, $FUNCTION$, $HELPER$, $UNIT$ or $CHECK$, the text a key between
// $EACH$ and $DONE$, and the licence check's between $LICENCE$ and $ALWAYS$. A mark it does not know, or a key or copy without its end, stays
// as it is, for the tests to find.
std::string FileOf(SnippetLanguage language, bool rotation)
{
    const std::string_view marked = MarkedFileOf(language, rotation);
    const bool pascal = language == SnippetLanguage::Delphi;
    const std::string open = pascal ? "{@" : "/*@";
    const std::string close = pascal ? "}" : "*/";
    const std::string keyEnd = open + "end" + close;
    const std::string copyEnd = open + "done" + close;
    std::string file;
    std::size_t at = 0;
    for (std::size_t mark = marked.find(open); mark != std::string_view::npos; mark = marked.find(open, at)) {
        const std::size_t tagEnd = marked.find(close, mark + open.size());
        if (tagEnd == std::string_view::npos)
            break;
        const std::string_view tag = marked.substr(mark + open.size(), tagEnd - mark - open.size());
        std::size_t sampleEnd = tagEnd + close.size();
        std::string_view placeholder = tag;
        if (tag == "key" || tag == "more") {
            const std::string &end = tag == "key" ? keyEnd : copyEnd;
            const std::size_t found = marked.find(end, sampleEnd);
            if (found == std::string_view::npos)
                break;
            sampleEnd = found + end.size();
            placeholder = tag == "key" ? "key" : "done";
        } else if (Among(NamedTags, tag)) {
            while (sampleEnd < marked.size() && IdentifierCharacter(marked[sampleEnd]))
                ++sampleEnd;
        } else if (!Among(PlainTags, tag)) {
            file += marked.substr(at, sampleEnd - at);
            at = sampleEnd;
            continue;
        }
        file += marked.substr(at, mark - at);
        file += '$';
        for (const char c : placeholder)
            file += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        file += '$';
        at = sampleEnd;
    }
    file += marked.substr(at);
    return file;
}

constexpr auto CKeywords = std::to_array<std::string_view>({"restrict", "_Alignas", "_Alignof", "_Atomic", "_Bool",
    "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local"});

// What every C# class inherits from object: a field of that name hides it (CS0108).
constexpr auto ObjectMembers = std::to_array<std::string_view>({"Equals", "Finalize", "GetHashCode", "GetType",
    "MemberwiseClone", "ReferenceEquals", "ToString"});

// Why a name that is an identifier and no reserved word still cannot be the
// key's (a `field`) or the function's in this language's file, or nothing. The
// C and C++ files keep the key in a function of its own after an #undef of its
// name, so that no name the headers declare or define can clash with it.
std::optional<std::string> CompilerRefusal(SnippetLanguage language, const std::string &name, bool field = true)
{
    switch (language) {
    case SnippetLanguage::C:
        if (Among(CKeywords, name))
            return "'" + name + "' is a reserved word in C";
        [[fallthrough]];
    case SnippetLanguage::Cpp:
        if (name.find("__") != std::string::npos
            || (name.size() > 1 && name[0] == '_' && std::isupper(static_cast<unsigned char>(name[1]))))
            return "'" + name + "' is reserved to the compiler and its library in C and C++ (it holds '__' or "
                                "starts with '_' and a capital letter)";
        if (name == "defined")
            return "'defined' is an operator of the C preprocessor and cannot be #undef'd";
        break;
    case SnippetLanguage::CSharp:
        if (name.find("__") != std::string::npos)
            return "'" + name + "' holds '__', which C# keeps for its compilers' own keywords (__arglist, __makeref)";
        if (name == "await")
            return "'await' is an operator in C# wherever it is read as an expression";
        if (field && Among(ObjectMembers, name))
            return "'" + name + "' is a member every C# class inherits from object, which the key's field would hide "
                                "(warning CS0108)";
        break;
    case SnippetLanguage::Delphi:
        break;
    }
    return std::nullopt;
}

KeyNotation NotationOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::CSharp:
        return KeyNotation::CSharpArray;
    case SnippetLanguage::Delphi:
        return KeyNotation::DelphiArray;
    case SnippetLanguage::Cpp:
    case SnippetLanguage::C:
        break;
    }
    return KeyNotation::CppArray;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The identifiers a file's code uses, outside comments, strings, preprocessor
// lines and the places filled in; lower case for Delphi, whose names ignore case.
std::set<std::string> NamesUsedIn(SnippetLanguage language, bool rotation = false)
{
    const std::string text = FileOf(language, rotation);
    const std::string_view file = text;
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto letterOrDigit = [&](char c) { return letter(c) || std::isdigit(static_cast<unsigned char>(c)); };
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < file.size()) {
        const char c = file[at];
        if (file.substr(at, 2) == "//" || (c == '#' && (at == 0 || file[at - 1] == '\n'))) {
            at = std::min(file.find('\n', at), file.size());
        } else if (c == '"' || c == '\'' || c == '$') {
            at = std::min(file.find(c, at + 1), file.size()) + 1;
        } else if (letter(c)) {
            std::size_t end = at;
            while (end < file.size() && letterOrDigit(file[end]))
                ++end;
            const std::string name(file.substr(at, end - at));
            names.insert(language == SnippetLanguage::Delphi ? Lower(name) : name);
            at = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (at < file.size() && letterOrDigit(file[at]))
                ++at;
        } else {
            ++at;
        }
    }
    return names;
}

const char *LanguageName(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "C";
    case SnippetLanguage::CSharp:
        return "C#";
    case SnippetLanguage::Delphi:
        return "Delphi";
    case SnippetLanguage::Cpp:
        break;
    }
    return "C++";
}

void ReplaceAll(std::string &text, std::string_view marker, const std::string &value)
{
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}


// Delphi's names ignore case.
std::string Folded(SnippetLanguage language, const std::string &name)
{
    return language == SnippetLanguage::Delphi ? Lower(name) : name;
}

// The names the rotation file makes from the function's: the key helper of C
// and C++ and the Delphi unit, each named after the function so that two files
// do not clash even in one translation unit (a unity build); with no function
// given, the names of the sample.
std::vector<std::pair<std::string, std::string>> MadeNames(SnippetLanguage language, const std::string &function)
{
    switch (language) {
    case SnippetLanguage::C:
        return {{"$HELPER$", function.empty() ? "embedded_key" : function + "_key"}};
    case SnippetLanguage::Cpp:
        return {{"$HELPER$", function.empty() ? "EmbeddedKey" : function + "Key"}};
    case SnippetLanguage::Delphi:
        return {{"$UNIT$", function.empty() ? "SignatureCheck" : function + "Unit"}};
    case SnippetLanguage::CSharp:
        break;
    }
    return {};
}

// The text with the licence check's parts, or without them.
std::string WithLicence(std::string text, bool licence)
{
    constexpr std::string_view start = "$LICENCE$";
    constexpr std::string_view stop = "$ALWAYS$";
    std::string out;
    std::size_t at = 0;
    for (std::size_t from = text.find(start); from != std::string::npos; from = text.find(start, at)) {
        const std::size_t to = text.find(stop, from);
        if (to == std::string::npos)
            break;
        out += text.substr(at, from - at);
        if (licence)
            out += text.substr(from + start.size(), to - from - start.size());
        at = to + stop.size();
    }
    return out + text.substr(at);
}

std::optional<std::string> UsedProblem(SnippetLanguage language, const std::string &name, bool rotation)
{
    if (NamesUsedIn(language, rotation).count(Folded(language, name)))
        return "'" + name + "' is a name the " + LanguageName(language) + " file uses for something else";
    return std::nullopt;
}

} // namespace

std::string DefaultSnippetName(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return "public_key";
    case SnippetLanguage::CSharp:
    case SnippetLanguage::Delphi:
        return "PublicKey";
    case SnippetLanguage::Cpp:
        break;
    }
    return "publicKey";
}

std::optional<std::string> SnippetNameProblem(SnippetLanguage language, const std::string &name)
{
    if (auto problem = NameProblem(NotationOf(language), name))
        return problem;
    if (auto problem = CompilerRefusal(language, name))
        return problem;
    return UsedProblem(language, name, false);
}

std::string KeySnippet(const keys::KeyBlob &publicBlob, SnippetLanguage language, const std::string &name)
{
    std::string file = FileOf(language, false);
    ReplaceAll(file, "$KEY$", KeyText(publicBlob, NotationOf(language), {name, SnippetWrap}));
    ReplaceAll(file, "$NAME$", name);
    ReplaceAll(file, "$BYTES$", std::to_string((keys::GetKeyLength(publicBlob) + 7) / 8));
    return file;
}

std::string DefaultSnippetFunction(SnippetLanguage language)
{
    return language == SnippetLanguage::C ? "verify_signature" : "VerifySignature";
}

std::vector<std::string> SnippetKeyNames(const std::string &name, std::size_t count)
{
    if (count == 1)
        return {name};
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= count; ++i)
        names.push_back(name + std::to_string(i));
    return names;
}

std::optional<std::string> SnippetFunctionProblem(SnippetLanguage language, const std::string &function)
{
    if (auto problem = NameProblem(NotationOf(language), function))
        return problem;
    if (auto problem = CompilerRefusal(language, function, false))
        return problem;
    if (function == (language == SnippetLanguage::CSharp ? "Main" : "main") && language != SnippetLanguage::Delphi)
        return "'" + function + "' is the program's entry point";
    if (auto problem = UsedProblem(language, function, true))
        return problem;
    for (const auto &[placeholder, made] : MadeNames(language, function)) {
        const std::string what = placeholder == "$UNIT$" ? "the unit's name '" : "the key helper's name '";
        if (auto problem = NameProblem(NotationOf(language), made))
            return what + made + "' made from it: " + *problem;
        if (auto problem = UsedProblem(language, made, true))
            return what + made + "' made from it: " + *problem;
    }
    return std::nullopt;
}

std::string LicenceSignatureFunction(SnippetLanguage language, const std::string &licence)
{
    return licence + (language == SnippetLanguage::C ? "_signature" : "Signature");
}

std::optional<std::string> SnippetLicenceProblem(SnippetLanguage language, const std::string &licence)
{
    if (auto problem = NameProblem(NotationOf(language), licence))
        return problem;
    if (auto problem = CompilerRefusal(language, licence, false))
        return problem;
    if (licence == (language == SnippetLanguage::CSharp ? "Main" : "main") && language != SnippetLanguage::Delphi)
        return "'" + licence + "' is the program's entry point";
    if (auto problem = UsedProblem(language, licence, true))
        return problem;
    if (licence == DefaultLicenceFunction())
        return std::nullopt;
    const std::string verify = LicenceSignatureFunction(language, licence);
    if (auto problem = SnippetFunctionProblem(language, verify))
        return "the signature check's name '" + verify + "' made from it: " + *problem;
    return std::nullopt;
}

std::optional<std::string> SnippetKeysProblem(SnippetLanguage language, const SnippetNames &names, std::size_t count)
{
    const std::string function = names.function.empty() ? DefaultSnippetFunction(language) : names.function;
    if (!names.function.empty() && Folded(language, names.key) == Folded(language, function))
        return "'" + names.key + "' is the function's name (--function) too";
    for (const std::string &name : SnippetKeyNames(names.key, count)) {
        if (auto problem = NameProblem(NotationOf(language), name))
            return problem;
        if (auto problem = CompilerRefusal(language, name))
            return problem;
        if (auto problem = UsedProblem(language, name, true))
            return problem;
        if (Folded(language, name) == Folded(language, function))
            return "'" + name + "' is the function's name";
        if (!names.licence.empty() && Folded(language, name) == Folded(language, names.licence))
            return "'" + name + "' is the licence check's name";
        for (const auto &[placeholder, made] : MadeNames(language, names.function))
            if (Folded(language, name) == Folded(language, made))
                return "'" + name + "' is the name of the " + (placeholder == "$UNIT$" ? "unit" : "key helper");
    }
    return std::nullopt;
}

std::string KeysSnippet(const std::vector<keys::KeyBlob> &publicBlobs, SnippetLanguage language,
                        const SnippetNames &names)
{
    constexpr std::string_view each = "$EACH$";
    constexpr std::string_view done = "$DONE$";
    const std::string file = FileOf(language, true);
    const std::vector<std::string> keyNames = SnippetKeyNames(names.key, publicBlobs.size());
    std::string out;
    std::size_t at = 0;
    for (std::size_t start = file.find(each); start != std::string::npos; start = file.find(each, at)) {
        const std::size_t end = file.find(done, start);
        if (end == std::string::npos)
            break;
        out += file.substr(at, start - at);
        const std::string copy = file.substr(start + each.size(), end - start - each.size());
        for (std::size_t i = 0; i < publicBlobs.size(); ++i) {
            std::string text = copy;
            ReplaceAll(text, "$KEY$", KeyText(publicBlobs[i], NotationOf(language), {keyNames[i], SnippetWrap}));
            ReplaceAll(text, "$NAME$", keyNames[i]);
            ReplaceAll(text, "$BYTES$", std::to_string((keys::GetKeyLength(publicBlobs[i]) + 7) / 8));
            ReplaceAll(text, "$INDEX$", std::to_string(i));
            out += text;
        }
        at = end + done.size();
    }
    out += file.substr(at);
    out = WithLicence(std::move(out), !names.licence.empty());
    ReplaceAll(out, "$CHECK$", names.licence);
    ReplaceAll(out, "$FUNCTION$", names.function.empty() ? DefaultSnippetFunction(language) : names.function);
    for (const auto &[placeholder, made] : MadeNames(language, names.function))
        ReplaceAll(out, placeholder, made);
    return out;
}

} // namespace notation
