#pragma once

#include "KeyBlob.h"

#include <cstddef>
#include <optional>
#include <string>

namespace notation {

// The notation index is the tab index of the notation tab strip; the C# array
// is offered by tarvelin-cli only and has no tab.
enum class KeyNotation { CppArray = 0, DelphiArray = 1, LetterHex = 2, CSharpArray = 3 };

// "unsigned char key[] = {97,98,99}"
std::string BytesToCppArray(const keys::KeyBlob &blob);

// "array[0..2] of System.Byte = (97,98,99)"
std::string BytesToDelphiArray(const keys::KeyBlob &blob);

// The key's text in the notation of the window's tab with this index; nothing
// for an index that has no tab.
std::optional<std::string> RenderKey(const keys::KeyBlob &blob, int notation);

struct KeyTextOptions {
    std::string name;      // the array's identifier; empty keeps the window's text
    std::size_t wrap = 0;  // bytes a line; 0 keeps one line
};

// Delphi's compiler refuses longer source lines (error F2069).
inline constexpr std::size_t DelphiLineLimit = 1023;

// At most "255," a byte plus a 4-space indent: a wrapped line stays under DelphiLineLimit.
inline constexpr std::size_t MaxWrap = 250;
inline constexpr std::size_t MaxNameLength = 255;

// Why `name` cannot be the array's identifier in this notation, or nothing.
std::optional<std::string> NameProblem(KeyNotation notation, const std::string &name);

// The key's text with a name of its own and wrapped lines. With default
// options it is exactly what RenderKey gives; the C# text is
// "byte[] key = {97,98,99}". `options.name` must have passed NameProblem.
std::string KeyText(const keys::KeyBlob &blob, KeyNotation notation, const KeyTextOptions &options);

// The length of the longest line in `text`.
std::size_t LongestLine(const std::string &text);

} // namespace notation
