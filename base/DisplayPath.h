#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// A path as a person reads it: valid UTF-8 as it is, every other byte and
// every control, separator or reordering character as \xNN, so that a
// message stays one line and reads as written.
std::string DisplayPath(std::string_view path);

// The length of the UTF-8 sequence that `text` starts with, its code point in
// `code`; 0 when it starts with no valid one (a stray byte, an overlong form,
// a surrogate, past U+10FFFF, cut short).
std::size_t Utf8Sequence(std::string_view text, std::uint32_t &code);

// Control characters (C0, DEL, C1: U+009B is a terminal's CSI), line and
// paragraph separators, and the marks that reorder text: what would break a
// one-line message or change how it reads.
bool UnshownCharacter(std::uint32_t code);

} // namespace base
