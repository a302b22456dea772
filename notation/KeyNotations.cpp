#include "KeyNotations.h"

#include "Crypt_RSA.h"
#include "DisplayPath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace notation {

namespace {

void AppendDecimalList(std::string &text, const keys::KeyBlob &blob)
{
    for (std::size_t i = 0; i < blob.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(blob[i]);
    }
}

// Each line of `wrap` bytes on its own indented line; the array's brackets
// stay on the first and last line. All three languages let a list go on
// across lines, so nothing else continues a line.
void AppendWrappedList(std::string &text, const keys::KeyBlob &blob, std::size_t wrap, std::string_view indent)
{
    text += '\n';
    for (std::size_t i = 0; i < blob.size(); ++i) {
        if (i % wrap == 0)
            text += indent;
        text += std::to_string(blob[i]);
        if (i + 1 < blob.size())
            text += ',';
        if ((i + 1) % wrap == 0 || i + 1 == blob.size())
            text += '\n';
    }
}

void AppendList(std::string &text, const keys::KeyBlob &blob, std::size_t wrap, std::string_view indent)
{
    if (wrap == 0)
        AppendDecimalList(text, blob);
    else
        AppendWrappedList(text, blob, wrap, indent);
}

std::string DelphiRange(const keys::KeyBlob &blob)
{
    return "array[0.." + std::to_string(static_cast<long long>(blob.size()) - 1) + "] of System.Byte = (";
}

constexpr auto CppKeywords = std::to_array<std::string_view>({
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"});

constexpr auto CSharpKeywords = std::to_array<std::string_view>({
    "abstract", "as", "base", "bool", "break", "byte", "case", "catch", "char", "checked", "class", "const",
    "continue", "decimal", "default", "delegate", "do", "double", "else", "enum", "event", "explicit", "extern",
    "false", "finally", "fixed", "float", "for", "foreach", "goto", "if", "implicit", "in", "int", "interface",
    "internal", "is", "lock", "long", "namespace", "new", "null", "object", "operator", "out", "override",
    "params", "private", "protected", "public", "readonly", "ref", "return", "sbyte", "sealed", "short", "sizeof",
    "stackalloc", "static", "string", "struct", "switch", "this", "throw", "true", "try", "typeof", "uint",
    "ulong", "unchecked", "unsafe", "ushort", "using", "virtual", "void", "volatile", "while"});

// Delphi's reserved words, plus the few Free Pascal adds in Delphi mode; case does not matter.
constexpr auto DelphiKeywords = std::to_array<std::string_view>({
    "and", "array", "as", "asm", "begin", "case", "class", "const", "constructor", "destructor", "dispinterface",
    "div", "do", "downto", "else", "end", "except", "exports", "file", "finalization", "finally", "for",
    "function", "goto", "if", "implementation", "in", "inherited", "initialization", "inline", "interface", "is",
    "label", "library", "mod", "nil", "not", "object", "of", "operator", "or", "out", "packed", "procedure",
    "program", "property", "raise", "record", "repeat", "resourcestring", "set", "shl", "shr", "string", "then",
    "threadvar", "to", "try", "type", "unit", "until", "uses", "var", "while", "with", "xor"});

const char *LanguageOf(KeyNotation notation)
{
    switch (notation) {
    case KeyNotation::DelphiArray:
        return "Delphi";
    case KeyNotation::CSharpArray:
        return "C#";
    default:
        return "C++";
    }
}

} // namespace

std::string BytesToCppArray(const keys::KeyBlob &blob)
{
    std::string text = "unsigned char key[] = {";
    AppendDecimalList(text, blob);
    text += '}';
    return text;
}

std::string BytesToDelphiArray(const keys::KeyBlob &blob)
{
    std::string text = DelphiRange(blob);
    AppendDecimalList(text, blob);
    text += ')';
    return text;
}

std::optional<std::string> RenderKey(const keys::KeyBlob &blob, int notation)
{
    switch (notation) {
    case static_cast<int>(KeyNotation::CppArray):
        return BytesToCppArray(blob);
    case static_cast<int>(KeyNotation::DelphiArray):
        return BytesToDelphiArray(blob);
    case static_cast<int>(KeyNotation::LetterHex):
        return keys::BytesToLetterHex(blob);
    default:
        return std::nullopt;
    }
}

std::optional<std::string> NameProblem(KeyNotation notation, const std::string &name)
{
    if (notation == KeyNotation::LetterHex)
        return "the letter-hex text has no name";
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto letterOrDigit = [&](char c) { return letter(c) || std::isdigit(static_cast<unsigned char>(c)); };
    if (name.empty() || name.size() > MaxNameLength || !letter(name[0])
        || !std::all_of(name.begin(), name.end(), letterOrDigit)) {
        // Appended in turn: GCC 12 warns (-Wrestrict) of "'" + a temporary string.
        std::string problem = "'";
        problem += base::DisplayPath(name);
        problem += "' is not an identifier: use up to " + std::to_string(MaxNameLength)
                   + " ASCII letters, digits and '_', not starting with a digit";
        return problem;
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const auto reserved = [&](const auto &words, const std::string &word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    const bool isKeyword = notation == KeyNotation::DelphiArray ? reserved(DelphiKeywords, lower)
                           : notation == KeyNotation::CSharpArray ? reserved(CSharpKeywords, name)
                                                                  : reserved(CppKeywords, name);
    if (isKeyword)
        return "'" + name + "' is a reserved word in " + LanguageOf(notation);
    return std::nullopt;
}

std::string KeyText(const keys::KeyBlob &blob, KeyNotation notation, const KeyTextOptions &options)
{
    const std::string name = options.name.empty() ? "key" : options.name;
    std::string text;
    switch (notation) {
    case KeyNotation::CppArray:
        text = "unsigned char " + name + "[] = {";
        AppendList(text, blob, options.wrap, "    ");
        return text + '}';
    case KeyNotation::CSharpArray:
        text = "byte[] " + name + " = {";
        AppendList(text, blob, options.wrap, "    ");
        return text + '}';
    case KeyNotation::DelphiArray:
        // Unnamed, it is the type and value of a typed constant: "const K: <text>;".
        text = options.name.empty() ? DelphiRange(blob) : options.name + ": " + DelphiRange(blob);
        AppendList(text, blob, options.wrap, "  ");
        return text + ')';
    case KeyNotation::LetterHex:
        break;
    }
    const std::string letters = keys::BytesToLetterHex(blob);
    if (options.wrap == 0)
        return letters;
    for (std::size_t at = 0; at < letters.size(); at += 2 * options.wrap) {
        if (at > 0)
            text += '\n';
        text.append(letters, at, 2 * options.wrap);
    }
    return text;
}

std::size_t LongestLine(const std::string &text)
{
    std::size_t longest = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

} // namespace notation
