#pragma once

// What every tarvelin-cli command shares: messages, key files by byte-string
// path, and data read from files or standard input.

#include "KeyBlob.h"
#include "KeyFiles.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

using Bytes = std::vector<std::uint8_t>;

constexpr int Failure = 1;
constexpr int UsageError = 2;

// A command line the command cannot use; main prints it like a parse error.
struct UsageProblem {
    std::string message;
};

// A subcommand and what runs it once the command line has been parsed.
struct Command {
    CLI::App *app;
    std::function<int()> run;
};

// An option that takes one of the names in `choices` and sets `target` to its value.
template <class T>
CLI::Option *AddChoice(CLI::App &command, const std::string &name, T &target, std::map<std::string, T> choices,
                       const std::string &help)
{
    std::vector<std::string> names;
    for (const auto &entry : choices)
        names.push_back(entry.first);
    return command
        .add_option_function<std::string>(
            name, [&target, choices](const std::string &value) { target = choices.at(value); }, help)
        ->check(CLI::IsMember(names));
}

// One line on standard error; the failure status.
int Fail(const std::string &message);
void Warn(const std::string &message);

// Paths stay bytes from the command line to the system calls; DisplayPath
// turns them into text only where a person reads them.
struct LoadedKey {
    std::string path;
    KeyBlob blob;
    std::string unreadable;
};

LoadedKey Load(const std::string &path);
std::string CannotRead(const LoadedKey &key);

// Why a new pair must not be written over these files, or nothing: a pair or
// a file that must not be replaced. Only a first look: the pair writer checks
// again under its lock.
std::optional<std::string> PairRefusal(const std::string &publicPath, const std::string &privatePath,
                                       const std::string &doing);

// The same answer for generate and import when a lone private key is found
// and --force was not given.
std::string LonePrivateKeyRefusal(const std::string &privatePath);

// "standard input" for "-", the path otherwise.
std::string DataName(const std::string &path);

// Feeds the content of `path` ("-" for standard input) to `consume` in pieces
// until the end or until `consume` returns false. On a read error returns
// false and says why in `error`.
bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error);

// The whole content, or nothing with `tooLong` set when it has more than `limit`
// bytes. Wiped when released: it may be a private key to import.
std::optional<SecretBytes> ReadAtMost(const std::string &path, std::size_t limit, bool &tooLong, std::string &error);

// Why `out` must not be written: it is one of the key files `keyPaths`
// (through any name or link), which a signature or key text would destroy.
std::optional<std::string> OutputRefusal(const std::string &out, std::initializer_list<std::string> keyPaths);

// Writes `bytes` to standard output (empty path or "-"), or replaces the file
// the way key files are replaced: never half-written, created with `access`.
bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes, std::string &error,
                 KeyFileAccess access = KeyFileAccess::Public);

// Flushes and closes standard output; false with `error` when what was
// printed did not all arrive.
bool FinishOutput(std::string &error);

// Asks on the controlling terminal, without echo; nothing when there is no terminal.
std::optional<SecretString> PassphraseFromTerminal(const std::string &prompt);

} // namespace cli
