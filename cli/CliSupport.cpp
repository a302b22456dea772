#include "CliSupport.h"

#include "ErrnoText.h"
#include "StandardStreams.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// Closes the descriptor it owns; standard input is borrowed, not owned.
class InputFile {
public:
    explicit InputFile(const std::string &path)
    {
        if (!ReadsStandardInput(path)) {
            owned_ = files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            fd_ = owned_.get();
        }
    }
    int fd() const { return fd_; }

private:
    files::Fd owned_;
    int fd_ = STDIN_FILENO;
};

} // namespace

CLI::Validator OneOf(std::vector<std::string> names)
{
    std::string listed;
    for (const std::string &name : names)
        listed += (listed.empty() ? "" : ", ") + name;
    return CLI::Validator(
        [names, listed](std::string &value) {
            return std::find(names.begin(), names.end(), value) != names.end() ? std::string()
                                                                               : "must be one of " + listed;
        },
        "");
}

CLI::Validator WholeNumber(std::size_t lowest, std::size_t highest)
{
    const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [lowest, highest, range](std::string &value) {
            std::size_t number = 0;
            const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), number);
            const bool whole = !value.empty() && problem == std::errc() && end == value.data() + value.size();
            return whole && number >= lowest && number <= highest ? std::string()
                                                                  : "must be a whole number from " + range;
        },
        "");
}

int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: %s\n", message.c_str());
    return Failure;
}

void Warn(const std::string &message) { std::fprintf(stderr, "tarvelin-cli: warning: %s\n", message.c_str()); }

LoadedKey Load(const std::string &path)
{
    files::LoadedFile file = files::LoadFile(path);
    LoadedKey key{path, std::move(file.blob), std::move(file.unreadable)};
    if (file.location.exists)
        WarnIfOthersCanRead(path, file.location.entry, key.blob);
    return key;
}

void WarnIfOthersCanRead(const std::string &path, const struct stat &entry, std::span<const std::uint8_t> bytes)
{
    // As ssh and gpg do: the key may no longer be a secret, or no longer
    // ours alone, but it still works.
    if ((entry.st_mode & 066) == 0 || !keys::HoldsPrivateKey(keys::ReadKeyContent(bytes).kind))
        return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.st_mode & 07777));
    Warn(base::DisplayPath(path) + " holds a private key that other users can "
         + ((entry.st_mode & 044) ? "read" : "change") + " (mode " + mode + ")");
}

std::string CannotRead(const LoadedKey &key)
{
    return "cannot read the key file " + base::DisplayPath(key.path) + ": " + key.unreadable;
}

std::optional<std::string> NotASoundKey(const LoadedKey &key, keys::KeyKind wanted)
{
    if (!key.unreadable.empty())
        return CannotRead(key);
    if (!HasKey(key.blob))
        return "no key in " + base::DisplayPath(key.path) + " (missing or empty)";
    const keys::KeyContent content = keys::ReadKeyContent(key.blob);
    if (content.kind == wanted)
        return std::nullopt;
    return base::DisplayPath(key.path) + " holds " + keys::DescribeContent(content) + ", not a sound "
           + (wanted == keys::KeyKind::PrivateKey ? "private" : "public") + " key blob";
}

std::string WithoutForce(const std::string &what, bool lonePrivateKey)
{
    if (lonePrivateKey)
        return what + "; rebuild the public key with 'tarvelin-cli public-from-private', or pass --force to replace it";
    return what + "; pass --force to replace it";
}

ConfirmReplacing ForceAnswers(bool force)
{
    return [force](const WriteDecision &) { return force; };
}

bool ReadsStandardInput(const std::string &path)
{
    return path == "-" || files::StandardStreamNamed(path) == STDIN_FILENO;
}

std::string DataName(const std::string &path) { return path == "-" ? "standard input" : base::DisplayPath(path); }

bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error)
{
    const InputFile file(path);
    if (file.fd() < 0) {
        error = "cannot open " + DataName(path) + ": " + files::ErrnoText(errno);
        return false;
    }
    // What passes through may be a private key to import.
    keys::SecretBytes buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read " + DataName(path) + ": " + files::ErrnoText(errno);
            return false;
        }
        if (!consume(std::span(buffer.data(), static_cast<std::size_t>(got))))
            return true;
    }
}

std::optional<keys::SecretBytes> ReadAtMost(const std::string &path, std::size_t limit, bool &tooLong,
                                            std::string &error)
{
    keys::SecretBytes content;
    tooLong = false;
    // Stops at the first byte past the limit, so endless input ends too.
    const bool read = ReadChunks(
        path,
        [&](std::span<const std::uint8_t> chunk) {
            tooLong = content.size() + chunk.size() > limit;
            if (!tooLong)
                content.insert(content.end(), chunk.begin(), chunk.end());
            return !tooLong;
        },
        error);
    if (!read || tooLong)
        return std::nullopt;
    return content;
}

std::vector<ProtectedFile> KeptFiles(const std::string &publicPath, const std::string &privatePath,
                                     const std::string &input)
{
    return {{publicPath, "the public key file"}, {privatePath, "the private key file"}, {input, "the input"}};
}

bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes, const std::vector<ProtectedFile> &kept,
                 std::string &error, files::FileAccess access)
{
    // The names of standard output itself: written to, not replaced.
    if (path.empty() || path == "-" || files::StandardStreamNamed(path) == STDOUT_FILENO) {
        if (const auto refusal = DescriptorRefusal(STDOUT_FILENO, "standard output", kept)) {
            error = *refusal;
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            error = std::string("cannot write output: ") + files::ErrnoText(errno);
            return false;
        }
        return true;
    }
    return SaveOutputFile(path, bytes, access, kept, &error);
}

int Report(const std::string &line)
{
    if (std::fputs((line + "\n").c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    return Fail(line + " (cannot print this to standard output: " + files::ErrnoText(errno) + ")");
}

bool FinishOutput(std::string &error)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flushError = errno;
    // The close is where a network file system reports what it could not store.
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed)
        return true;
    error = std::string("cannot write output: ") + files::ErrnoText(flushed ? errno : (flushError ? flushError : EIO));
    return false;
}

} // namespace cli
