#pragma once

// A passphrase for a script, where there is no terminal to ask on, in the forms
// OpenSSL's -passin takes: file:PATH, env:VAR, fd:N.

#include "KeyConvert.h"
#include "SecretMemory.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// The system's halves (terminal, descriptors) build without the parser.
namespace CLI {
class App;
class Option;
} // namespace CLI

namespace cli {

// Wiped when it goes: a passphrase is not left behind in freed memory.
struct Passphrase {
    keys::SecretString text;
    Passphrase() = default;
    Passphrase(const Passphrase &) = delete;
    Passphrase &operator=(const Passphrase &) = delete;
};

// The longest passphrase read, as the terminal prompt takes it.
inline constexpr std::size_t MaxPassphrase = 1023;

// "`option` must be file:PATH, env:VAR or fd:N": a SOURCE of no form.
std::string NotASource(const std::string &option);

// --passin SOURCE on a command, with the help every command shows for it.
class PassinOption {
public:
    PassinOption(CLI::App &command, std::string &source);
    // The first thing the command's run does: an empty SOURCE is refused as
    // one of no form is.
    void Check() const;

private:
    const CLI::Option *option_;
    const std::string *source_;
};

// What `source`, given as `option` (--passin, --passout), names: the first
// line of the file or descriptor (without its '\n', as OpenSSL reads it) or
// the variable's value. A source not in one of the three forms throws
// UsageProblem; one that cannot be read gives false with `error` set. Both
// name `option` where they name one.
bool ReadPassphrase(const std::string &option, const std::string &source, Passphrase &passphrase,
                    std::string &error);

// Whether `source` reads its passphrase from standard input: fd:0, or a file:
// that names standard input itself.
bool PassinReadsStandardInput(const std::string &source);

// The file a file:PATH source reads, which no output may replace; empty for
// any other source.
std::string PassphraseFileOf(const std::string &source);

// What the prompt on the terminal came to.
enum class TerminalOutcome {
    Typed,       // a line ended with Enter
    NoTerminal,  // no terminal (or console) to ask on
    Interrupted, // SIGINT, SIGTERM, SIGHUP or SIGQUIT came first
    Failed,      // the input ended, or could not be read or used
};

struct TerminalAnswer {
    TerminalOutcome outcome = TerminalOutcome::Failed;
    int signal = 0;      // for Interrupted
    std::string problem; // for Failed
};

// Asks on the terminal itself (the controlling terminal, or the console),
// never on standard input, without echo, and restores the terminal whatever
// happens. Where there is job control, Ctrl-Z suspends the prompt and it asks
// again when continued. Each system's side is in posix/ or win32/.
TerminalAnswer PassphraseFromTerminal(const std::string &prompt, Passphrase &passphrase);

// Ends the process by `signal`, as it ends a command anywhere else.
[[noreturn]] void EndBySignal(int signal);

// The passphrase of a key file a command reads: from --passin SOURCE, read
// before anything else so that its faults come first, or, without one, typed
// on the terminal when the key turns out to be encrypted.
class KeyPassphrase {
public:
    // Reads `source` now when it is not empty; false with `error` when it cannot be read.
    bool Open(const std::string &source, std::string &error);
    // What the key reader asks when the key `keyName` is encrypted.
    keys::PassphraseSource SourceFor(const std::string &keyName);
    // After the key was read: ends the process as the signal would when the
    // prompt was interrupted; why a prompt that ended without a passphrase
    // gave none, or nothing.
    std::optional<std::string> AfterRead();
    // Whether the passphrase was read by Open (--passin): no one is asked.
    bool given() const { return given_; }

private:
    bool given_ = false;
    Passphrase passphrase_;
    TerminalAnswer answer_{TerminalOutcome::Typed, 0, {}};
};

} // namespace cli
