#include "KeySnippets.h"

#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "SnippetFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>

namespace notation {

namespace {

// Each file in notation/snippets/ is a whole source file as it compiles: the
// places filled in are marked by a comment before a sample of what goes there.
// "@key" stands before the key text and "@end" after it, "@name" before each
// other use of the key's identifier, "@bytes" before the length of every
// signature of the key. The samples are the key of tests/fixtures/pair512, the
// default name and 64.
std::string_view MarkedFileOf(SnippetLanguage language)
{
    switch (language) {
    case SnippetLanguage::C:
        return snippet_files::VerifySignature_c;
    case SnippetLanguage::CSharp:
        return snippet_files::SignatureCheck_cs;
    case SnippetLanguage::Delphi:
        return snippet_files::SignatureCheck_pas;
    case SnippetLanguage::Cpp:
        break;
    }
    return snippet_files::VerifySignature_cpp;
}

bool IdentifierCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The file with each marked place and its sample as $KEY$, $NAME$ or $BYTES$.
// A mark it does not know, or a key without its end, stays as it is, for the
// tests to find.
std::string FileOf(SnippetLanguage language)
{
    const std::string_view marked = MarkedFileOf(language);
    const bool pascal = language == SnippetLanguage::Delphi;
    const std::string open = pascal ? "{@" : "/*@";
    const std::string close = pascal ? "}" : "*/";
    const std::string keyEnd = open + "end" + close;
    std::string file;
    std::size_t at = 0;
    for (std::size_t mark = marked.find(open); mark != std::string_view::npos; mark = marked.find(open, at)) {
        const std::size_t tagEnd = marked.find(close, mark + open.size());
        if (tagEnd == std::string_view::npos)
            break;
        const std::string_view tag = marked.substr(mark + open.size(), tagEnd - mark - open.size());
        std::size_t sampleEnd = tagEnd + close.size();
        if (tag == "key") {
            const std::size_t end = marked.find(keyEnd, sampleEnd);
            if (end == std::string_view::npos)
                break;
            sampleEnd = end + keyEnd.size();
        } else if (tag == "name" || tag == "bytes") {
            while (sampleEnd < marked.size() && IdentifierCharacter(marked[sampleEnd]))
                ++sampleEnd;
        } else {
            file += marked.substr(at, sampleEnd - at);
            at = sampleEnd;
            continue;
        }
        file += marked.substr(at, mark - at);
        file += tag == "key" ? "$KEY$" : tag == "name" ? "$NAME$" : "$BYTES$";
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

bool Among(const auto &words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Why a name that is an identifier and no reserved word still cannot be the
// key's in this language's file, or nothing. The C and C++ files keep the key
// in a function of its own after an #undef of its name, so that no name the
// headers declare or define can clash with it.
std::optional<std::string> CompilerRefusal(SnippetLanguage language, const std::string &name)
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
        if (Among(ObjectMembers, name))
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
std::set<std::string> NamesUsedIn(SnippetLanguage language)
{
    const std::string text = FileOf(language);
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
    if (NamesUsedIn(language).count(language == SnippetLanguage::Delphi ? Lower(name) : name))
        return "'" + name + "' is a name the " + LanguageName(language) + " file uses for something else";
    return std::nullopt;
}

std::string KeySnippet(const keys::KeyBlob &publicBlob, SnippetLanguage language, const std::string &name)
{
    std::string file = FileOf(language);
    ReplaceAll(file, "$KEY$", KeyText(publicBlob, NotationOf(language), {name, SnippetWrap}));
    ReplaceAll(file, "$NAME$", name);
    ReplaceAll(file, "$BYTES$", std::to_string((keys::GetKeyLength(publicBlob) + 7) / 8));
    return file;
}

} // namespace notation
