#include "Passin.h"

#include "CliSupport.h"
#include "ErrnoText.h"
#include "StandardStreams.h"
#include "System.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace cli {

namespace {

// Reads up to the first '\n' a byte at a time, so that a descriptor shared
// with other input loses nothing after the line. As OpenSSL's -passin, the
// passphrase ends at a NUL: the rest of the line is read and not used.
bool ReadLine(const InputDescriptor &input, const std::string &what, Passphrase &passphrase, std::string &error)
{
    std::size_t lineLength = 0;
    bool ended = false;
    for (;;) {
        char c = 0;
        const long got = input.Read(&c, 1);
        if (got < 0) {
            error = "cannot read the passphrase from " + what + ": " + files::ErrnoText(errno);
            return false;
        }
        if (got == 0 || c == '\n')
            return true;
        if (lineLength++ == MaxPassphrase) {
            error = "the passphrase in " + what + " is longer than " + std::to_string(MaxPassphrase) + " bytes";
            return false;
        }
        ended = ended || c == '\0';
        if (!ended)
            passphrase.text.push_back(c);
    }
}

struct Source {
    std::string form; // file, env, fd, pass, or what else was given
    std::string rest;
    bool named = false; // a ':' was there
};

Source SplitSource(const std::string &source)
{
    const std::size_t colon = source.find(':');
    return {source.substr(0, colon), colon == std::string::npos ? std::string() : source.substr(colon + 1),
            colon != std::string::npos};
}

// The descriptor fd:N names; nothing when N is not a descriptor number.
std::optional<int> DescriptorNumber(const std::string &rest)
{
    int fd = -1;
    const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(), fd);
    if (problem != std::errc() || end != rest.data() + rest.size() || fd < 0)
        return std::nullopt;
    return fd;
}

bool FileIsStandardInput(const std::string &rest) { return files::StandardStreamNamed(rest) == StandardInputFd; }

} // namespace

bool PassinReadsStandardInput(const std::string &source)
{
    const Source parts = SplitSource(source);
    return (parts.form == "fd" && DescriptorNumber(parts.rest) == StandardInputFd)
           || (parts.form == "file" && FileIsStandardInput(parts.rest));
}

std::string PassphraseFileOf(const std::string &source)
{
    const Source parts = SplitSource(source);
    if (parts.form == "file")
        return parts.rest;
    // A descriptor is kept as the file it is open on, which its name in
    // /dev/fd leads to (fd:N is refused where there is no such name).
    const bool number = !parts.rest.empty() && parts.rest.size() < 10
                        && std::all_of(parts.rest.begin(), parts.rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return parts.form == "fd" && number ? "/dev/fd/" + parts.rest : std::string();
}

std::string NotASource(const std::string &option) { return option + " must be file:PATH, env:VAR or fd:N"; }

PassinOption::PassinOption(CLI::App &command, std::string &source)
    : option_(command.add_option("--passin", source,
                                 "the passphrase of an encrypted key file from file:PATH (its first line), "
                                 "env:VAR or fd:N, instead of the terminal")
                  ->type_name("SOURCE")),
      source_(&source)
{
}

void PassinOption::Check() const
{
    if (option_->count() && source_->empty())
        throw UsageProblem{NotASource("--passin")};
}

bool ReadPassphrase(const std::string &option, const std::string &source, Passphrase &passphrase, std::string &error)
{
    const auto [form, rest, named] = SplitSource(source);
    if (form == "pass")
        throw UsageProblem{option + " pass: would show the passphrase to every user of this machine; "
                                    "use env:VAR, file:PATH or fd:N"};
    if (!named || rest.empty() || (form != "file" && form != "env" && form != "fd"))
        throw UsageProblem{NotASource(option)};
    if (form == "env") {
        const VariableRead read = ReadVariable(rest, passphrase.text);
        if (read == VariableRead::Unset) {
            error = "the environment variable " + base::DisplayPath(rest) + " named by " + option + " is not set";
            return false;
        }
        if (read == VariableRead::NotText) {
            error = "the passphrase in the environment variable " + base::DisplayPath(rest) + " is not valid UTF-16";
            return false;
        }
        // The limit of the other sources: OpenSSL's callbacks would cut a longer one.
        if (passphrase.text.size() > MaxPassphrase) {
            passphrase.text.clear();
            error = "the passphrase in the environment variable " + base::DisplayPath(rest) + " is longer than "
                    + std::to_string(MaxPassphrase) + " bytes";
            return false;
        }
        return true;
    }
    if (form == "fd") {
        if (const std::optional<std::string> refused = DescriptorSourcesRefused(option))
            throw UsageProblem{*refused};
        const std::optional<int> fd = DescriptorNumber(rest);
        if (!fd)
            throw UsageProblem{option + " fd:N needs a descriptor number, not '" + base::DisplayPath(rest) + "'"};
        return ReadLine(InputDescriptor::Borrowed(*fd), "descriptor " + rest, passphrase, error);
    }
    if (FileIsStandardInput(rest))
        return ReadLine(InputDescriptor::Borrowed(StandardInputFd), "standard input", passphrase, error);
    const InputDescriptor file(rest);
    if (!file.opened()) {
        error = "cannot open the passphrase file " + base::DisplayPath(rest) + ": " + files::ErrnoText(errno);
        return false;
    }
    return ReadLine(file, base::DisplayPath(rest), passphrase, error);
}

bool KeyPassphrase::Open(const std::string &source, std::string &error)
{
    if (source.empty())
        return true;
    given_ = ReadPassphrase("--passin", source, passphrase_, error);
    return given_;
}

keys::PassphraseSource KeyPassphrase::SourceFor(const std::string &keyName)
{
    return [this, keyName]() -> std::optional<keys::SecretString> {
        if (!given_) {
            answer_ = PassphraseFromTerminal("Passphrase for " + keyName + ": ", passphrase_);
            if (answer_.outcome != TerminalOutcome::Typed)
                return std::nullopt;
        }
        return passphrase_.text;
    };
}

std::optional<std::string> KeyPassphrase::AfterRead()
{
    // A prompt that ended without a passphrase is never taken for an empty one.
    if (answer_.outcome == TerminalOutcome::Interrupted) {
        Fail("interrupted; nothing was written");
        EndBySignal(answer_.signal);
    }
    if (answer_.outcome == TerminalOutcome::Failed)
        return answer_.problem;
    return std::nullopt;
}

} // namespace cli
