#pragma once

// How long a copied private key stays on the clipboard, and what the window
// says of it: the same for the Qt window and the Win32 one, each of which
// only puts the copy there and takes it back.

#include <chrono>
#include <optional>
#include <string>

namespace window {

inline constexpr std::chrono::seconds ClipboardLifetime{45};

// Names a shorter time in milliseconds, for tests.
inline constexpr char ClipboardLifetimeVariable[] = "TARVELIN_CLIPBOARD_CLEAR_MS";

// How long a copy stays, given the number the variable holds as the front
// end reads it (nothing when it is unset or no number). Only a shorter time
// above zero counts: the variable can never keep a secret around longer.
std::chrono::milliseconds SecretLifetime(std::optional<long long> requestedMs);

// "A copied private key is cleared from the clipboard after 45 seconds"
std::string PrivateCopyNote();

} // namespace window
