#pragma once

// RSA key sizes: the limits, what each front end offers, and what is said of
// the weak ones, in one place that the window and tarvelin-cli both ask.

#include <array>
#include <optional>
#include <span>
#include <string>

namespace keys {

// What a key blob of ours holds, and what generation and import accept.
inline constexpr unsigned MinKeyBits = 512;
inline constexpr unsigned MaxKeyBits = 16384;

// The sizes a new pair may have, whichever provider makes it: the blob layout
// stores the primes in n/16 bytes each.
constexpr bool GeneratedKeyBits(unsigned bits) { return bits >= MinKeyBits && bits <= MaxKeyBits && bits % 16 == 0; }

// Today's minimum for new keys (NIST SP 800-131A).
inline constexpr unsigned RecommendedMinimumBits = 2048;

// What `tarvelin-cli generate --bits` takes, and its default. The window's
// sizes are KeySizeFlags (Crypt_RSA.h).
inline constexpr std::array<unsigned, 5> CliKeySizes{512, 1024, 2048, 3072, 4096};
inline constexpr unsigned DefaultCliKeyBits = 2048;

// "512, 1024 or 2048"; `last` joins the last two, and `byDefault`, when it is
// in the list, is marked "(default)".
std::string SizeList(std::span<const unsigned> sizes, const std::string &last = "or", unsigned byDefault = 0);

// "512 and 1024 bits are below today's minimum of 2048 bits for new keys
// (NIST SP 800-131A)", for the sizes of `sizes` that are below it; empty when none is.
std::string BelowMinimum(std::span<const unsigned> sizes);

// What is said when a key of `bits` bits is made, or nothing for a size that
// is strong enough: one sentence without a final full stop.
std::optional<std::string> WeakKeyWarning(unsigned bits);

} // namespace keys
