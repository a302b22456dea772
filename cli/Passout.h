#pragma once

// The passphrase that encrypts a private key being written: from a SOURCE as
// --passin takes it (file:PATH, env:VAR, fd:N), or typed twice on the terminal.

#include "Passin.h"

#include <string>

namespace cli {

// --passout [SOURCE] on a command, which says what it encrypts in `help`;
// given at all (its count), it encrypts.
CLI::Option *AddPassout(CLI::App &command, std::string &source, const std::string &help);

// Throws UsageProblem when --passin `passin` and --passout `passout` would
// both read standard input.
void RefusePassinAndPassoutOnStandardInput(const std::string &passin, const std::string &passout);

// Fills `passphrase` from `source`, or from the terminal when `source` is
// empty (asked twice; both must be the same). False with `error` set when
// there is none to use: unreadable, typed differently twice, or empty. A
// source not in one of the three forms throws UsageProblem. A signal that
// ends the prompt ends the process as it would have anyway.
bool ReadNewPassphrase(const std::string &source, Passphrase &passphrase, std::string &error);

} // namespace cli
