#pragma once

// A passphrase for a script, where there is no terminal to ask on, in the forms
// OpenSSL's -passin takes: file:PATH, env:VAR, fd:N.

#include "SecretMemory.h"

#include <cstddef>
#include <string>
#include <utility>

namespace cli {

// Wiped when it goes: a passphrase is not left behind in freed memory.
struct Passphrase {
    SecretString text;
    Passphrase() = default;
    Passphrase(const Passphrase &) = delete;
    Passphrase &operator=(const Passphrase &) = delete;
};

// The longest passphrase read, as the terminal prompt takes it.
inline constexpr std::size_t MaxPassphrase = 1023;

// What `source` names: the first line of the file or descriptor (without its
// '\n', as OpenSSL reads it) or the variable's value. A source not in one of
// the three forms throws UsageProblem; one that cannot be read gives false
// with `error` set.
bool ReadPassphrase(const std::string &source, Passphrase &passphrase, std::string &error);

// Whether `source` reads its passphrase from standard input: fd:0, or a file:
// that names standard input itself.
bool PassinReadsStandardInput(const std::string &source);

} // namespace cli
