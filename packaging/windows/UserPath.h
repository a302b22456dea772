#pragma once
// The installer's entry in the user's PATH (HKCU\Environment): added once,
// taken off exactly, every other entry and separator kept as it was.
#include <optional>
#include <string>
#include <string_view>

namespace userpath {

// The PATH with folder appended (before a trailing separator, so that
// WithoutEntry gives back the PATH as it was); nothing when an entry already
// names that folder, as Windows compares names (case, a trailing backslash, quotes and,
// in an expandable PATH, %VARIABLES% aside).
std::optional<std::wstring> WithEntry(std::wstring_view path, std::wstring_view folder, bool expandable);

// The PATH without its last entry equal to entry (case aside) and one
// separator beside it; nothing when it holds no such entry.
std::optional<std::wstring> WithoutEntry(std::wstring_view path, std::wstring_view entry);

} // namespace userpath
