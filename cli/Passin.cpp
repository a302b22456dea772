#include "Passin.h"

#include "CliSupport.h"
#include "ErrnoText.h"
#include "FileDescriptor.h"
#include "StandardStreams.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace cli {

namespace {

// Reads up to the first '\n' a byte at a time, so that a descriptor shared
// with other input loses nothing after the line.
bool ReadLine(int fd, const std::string &what, Passphrase &passphrase, std::string &error)
{
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read the passphrase from " + what + ": " + keyfiles::ErrnoText(errno);
            return false;
        }
        if (got == 0 || c == '\n')
            return true;
        if (passphrase.text.size() == MaxPassphrase) {
            error = "the passphrase in " + what + " is longer than " + std::to_string(MaxPassphrase) + " bytes";
            return false;
        }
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

bool FileIsStandardInput(const std::string &rest) { return keyfiles::StandardStreamNamed(rest) == STDIN_FILENO; }

} // namespace

bool PassinReadsStandardInput(const std::string &source)
{
    const Source parts = SplitSource(source);
    return (parts.form == "fd" && DescriptorNumber(parts.rest) == STDIN_FILENO)
           || (parts.form == "file" && FileIsStandardInput(parts.rest));
}


bool ReadPassphrase(const std::string &source, Passphrase &passphrase, std::string &error)
{
    const auto [form, rest, named] = SplitSource(source);
    if (form == "pass")
        throw UsageProblem{"--passin pass: would show the passphrase to every user of this machine; "
                           "use env:VAR, file:PATH or fd:N"};
    if (!named || rest.empty() || (form != "file" && form != "env" && form != "fd"))
        throw UsageProblem{"--passin must be file:PATH, env:VAR or fd:N"};
    if (form == "env") {
        const char *value = std::getenv(rest.c_str());
        if (!value) {
            error = "the environment variable " + DisplayPath(rest) + " named by --passin is not set";
            return false;
        }
        passphrase.text = value;
        return true;
    }
    if (form == "fd") {
        const std::optional<int> fd = DescriptorNumber(rest);
        if (!fd)
            throw UsageProblem{"--passin fd:N needs a descriptor number, not '" + DisplayPath(rest) + "'"};
        return ReadLine(*fd, "descriptor " + rest, passphrase, error);
    }
    if (FileIsStandardInput(rest))
        return ReadLine(STDIN_FILENO, "standard input", passphrase, error);
    const keyfiles::Fd file(::open(rest.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = "cannot open the passphrase file " + DisplayPath(rest) + ": " + keyfiles::ErrnoText(errno);
        return false;
    }
    return ReadLine(file.get(), DisplayPath(rest), passphrase, error);
}

} // namespace cli
