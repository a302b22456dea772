#pragma once

// What every tarvelin-cli command shares: messages, key files by byte-string
// path, and data read from files or standard input.

#include "DisplayPath.h"
#include "KeyBlob.h"
#include "KeyContent.h"
#include "KeyFiles.h"
#include "KeyReaders.h"
#include "OpenSslHolders.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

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
// verify: the signature could not be checked at all (no key, no data), as
// distinct from one that was checked and does not match.
constexpr int CannotCheck = 2;

// A command line the command cannot use; main prints it like a parse error.
struct UsageProblem {
    std::string message;
};

// A subcommand and what runs it once the command line has been parsed.
struct Command {
    CLI::App *app;
    std::function<int()> run;
};

// Validators that answer in our words, "must be ...": main puts the option's
// name before the answer, as in "--bits must be ...".
CLI::Validator OneOf(std::vector<std::string> names);
CLI::Validator WholeNumber(std::size_t lowest, std::size_t highest);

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
        ->check(OneOf(names));
}

// One line on standard error; the failure status.
int Fail(const std::string &message);
// `message` as it reads after "tarvelin-cli: ": in lower case.
std::string AfterProgramName(std::string message);
void Warn(const std::string &message);

// Paths stay bytes from the command line to the system calls; a KeyFile's
// `shown` is the text a person reads.

// Warns when the file holds a private key that other users can read or change.
void WarnIfOthersCanRead(const pair::KeyFile &file);
// The same for a file whose bytes were read another way.
void WarnIfOthersCanRead(const std::string &path, std::span<const std::uint8_t> bytes);

// "cannot read the key file PATH: WHY"
std::string CannotRead(const pair::KeyFile &file);

// The key file `path` when it holds a sound key blob of the kind `wanted`
// (what show and snippet hand to a build), or nothing with the failure
// reported. Warns as WarnIfOthersCanRead.
std::optional<pair::KeyFile> SoundKeyFile(const std::string &path, pair::KeyWanted wanted, int &status);
// The same for a file already read.
std::optional<pair::KeyFile> SoundKeyFile(pair::LoadedKey key, pair::KeyWanted wanted, int &status);

class KeyPassphrase;

// The key in `path` for a command to use: a key blob by keys::KeyFromContent,
// any other format import reads by keys::ReadAnyKey, encrypted with the
// passphrase from `passin` (as --passin takes it) or typed on the terminal.
// The private key, or either key when `needPrivate` is false; or nothing with
// "`failing`PATH: WHY" reported.
keys::PkeyHolder UsableKey(const std::string &path, bool needPrivate, const std::string &failing, int &status,
                           const std::string &passin = {});

// What a key file already read holds, in any format import reads, with the
// passphrase asked of `passphrase`; or nothing with "`failing`PATH: WHY" reported.
std::optional<keys::KeyRead> AnyKeyOf(const pair::KeyFile &file, const std::string &failing, KeyPassphrase &passphrase,
                                      int &status);

// The refusal when a write needs consent (`what` says what the file holds)
// and --force was not given.
std::string WithoutForce(const std::string &what, bool lonePrivateKey);

// What a writer's answer means on the command line: 0 when it wrote, else the
// failure reported, with the --force advice for a question nobody answered.
int Written(const pair::StoreResult &stored);

// Whether data named `path` is read from standard input: "-", or a name of
// standard input itself such as /dev/stdin.
bool ReadsStandardInput(const std::string &path);

// Throws UsageProblem "`first` FIRSTPATH and `second` SECONDPATH cannot both be
// standard input" when they both are: two readers of one stream.
void RefuseBothStandardInput(const std::string &first, const std::string &firstPath, const std::string &second,
                             const std::string &secondPath, bool firstReads, bool secondReads);

// "standard input" for "-", the path otherwise.
std::string DataName(const std::string &path);

// Feeds the content of `path` ("-" for standard input) to `consume` in pieces
// until the end or until `consume` returns false. On a read error returns
// false and says why in `error`.
bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error);

// The whole content, or nothing with `tooLong` set when it has more than `limit`
// bytes. Wiped when released: it may be a private key to import.
std::optional<keys::SecretBytes> ReadAtMost(const std::string &path, std::size_t limit, bool &tooLong, std::string &error);

// The files a command was given, and the files its passphrase sources
// (--passin, --passout) read: --out never lands on one of them.
std::vector<pair::ProtectedFile> KeptFiles(const std::string &publicPath, const std::string &privatePath,
                                     const std::string &input = {}, const std::vector<std::string> &passphrases = {});

// The failure reported when the key file a command writes as `option`
// (--public, --private) is one of `kept`; 0 when it is none.
int RefusedOverKept(const std::string &path, const std::string &option, const std::vector<pair::ProtectedFile> &kept);

// Writes `bytes` to standard output (empty path or "-"), or replaces the file
// the way key files are replaced: never half-written, created with `access`,
// and never over one of `kept` or a private key.
bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes,
                 const std::vector<pair::ProtectedFile> &kept, std::string &error, files::FileAccess access = files::FileAccess::Usual);

// Keeps every message off a key: standard error or output that is a file
// --out would refuse, for what it holds or as a file that one of `words` (the
// command line) names, is pointed at the null device, what goes to standard
// output then failing, so that the status tells. Call first thing in main,
// before anything is printed. False when a stream could not be set aside:
// the command must not run.
bool KeepStandardStreamsOffKeys(const std::vector<std::string> &words);

// Prints a line saying what a command wrote. When it cannot be printed the
// line goes to standard error with the reason, and the status is a failure:
// the files are there all the same.
int Report(const std::string &line);

// Flushes and closes standard output; false with `error` when what was
// printed did not all arrive.
bool FinishOutput(std::string &error);

} // namespace cli
