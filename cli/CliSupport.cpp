#include "CliSupport.h"

#include "ErrnoText.h"
#include "KeyUse.h"
#include "Passin.h"
#include "StandardStreams.h"
#include "System.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace keys;
using base::DisplayPath;
using files::FileAccess;

namespace cli {

namespace {

// Standard input is borrowed, not owned.
InputDescriptor InputFile(const std::string &path)
{
    return ReadsStandardInput(path) ? InputDescriptor::Borrowed(StandardInputFd) : InputDescriptor(path);
}

} // namespace

std::string AfterProgramName(std::string message)
{
    // The sentences the window shares start as sentences do; after the
    // program's name they go on in lower case. Only their own opening words
    // are lowered: a message may start with a file's name, which stays as given.
    static constexpr std::array<std::string_view, 4> openings{"Another ", "Cannot ", "Could ", "The "};
    for (const std::string_view opening : openings)
        if (message.starts_with(opening)) {
            message[0] = static_cast<char>(message[0] - 'A' + 'a');
            break;
        }
    return message;
}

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

// Each line at once, in its place among what standard output shows, where
// standard error is buffered (a console on Windows).
int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: %s\n", AfterProgramName(message).c_str());
    std::fflush(stderr);
    return Failure;
}

void Warn(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: warning: %s\n", AfterProgramName(message).c_str());
    std::fflush(stderr);
}

void WarnIfOthersCanRead(const pair::KeyFile &file)
{
    // As ssh and gpg do: the key may no longer be a secret, or no longer
    // ours alone, but it still works.
    if ((file.mode & 066) == 0 || !HoldsPrivateKey(file.content.kind))
        return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
    Warn(file.shown + " holds a private key that other users can " + ((file.mode & 044) ? "read" : "change")
         + " (mode " + mode + ")");
}

void WarnIfOthersCanRead(const std::string &path, std::span<const std::uint8_t> bytes)
{
    const files::Location at = files::Locate(path);
    if (!at.exists)
        return;
    pair::KeyFile file = pair::KeyFileOf(path, KeyBlob(bytes.begin(), bytes.end()));
    file.mode = files::PermissionBits(at);
    WarnIfOthersCanRead(file);
}

std::string CannotRead(const pair::KeyFile &file)
{
    return "cannot read the key file " + file.shown + ": " + file.unreadable;
}

std::optional<pair::KeyFile> SoundKeyFile(const std::string &path, pair::KeyWanted wanted, int &status)
{
    return SoundKeyFile(pair::LoadKey(path, wanted), wanted, status);
}

std::optional<pair::KeyFile> SoundKeyFile(pair::LoadedKey key, pair::KeyWanted wanted, int &status)
{
    WarnIfOthersCanRead(key.file);
    switch (key.refusal) {
    case pair::KeyRefusal::None:
        return std::move(key.file);
    case pair::KeyRefusal::Unreadable:
        status = Fail(CannotRead(key.file));
        break;
    case pair::KeyRefusal::Missing:
        status = Fail("no key in " + key.file.shown + " (missing or empty)");
        break;
    case pair::KeyRefusal::OtherContent:
        status = Fail(key.file.shown + " holds " + DescribeContent(key.file.content) + ", not a sound "
                      + (wanted == pair::KeyWanted::PrivateBlob ? "private" : "public") + " key blob");
        break;
    }
    return std::nullopt;
}

PkeyHolder UsableKey(const std::string &path, bool needPrivate, const std::string &failing, int &status,
                      const std::string &passin)
{
    KeyPassphrase passphrase;
    std::string error;
    if (!passphrase.Open(passin, error)) {
        status = Fail(error);
        return nullptr;
    }
    pair::KeyFile file = pair::ReadKeyFileAt(path);
    WarnIfOthersCanRead(file);
    if (!file.unreadable.empty()) {
        status = Fail(CannotRead(file));
        return nullptr;
    }
    if (file.bytes.empty()) {
        status = Fail(failing + file.shown + ": missing or empty");
        return nullptr;
    }
    const std::string shown = file.shown;
    // The blobs as they always were read, with their own words.
    if (IsKeyBlob(file.content.kind)) {
        base::Result<PkeyHolder> key = KeyFromContent(std::move(file.content), needPrivate);
        if (!key) {
            status = Fail(failing + shown + ": " + key.reason());
            return nullptr;
        }
        return std::move(key).value();
    }
    std::optional<KeyRead> read = AnyKeyOf(file, failing, passphrase, status);
    if (!read)
        return nullptr;
    if (needPrivate && !read->isPrivate) {
        status = Fail(failing + shown + ": " + read->format + ", not a private key");
        return nullptr;
    }
    return std::move(read->key);
}

std::optional<KeyRead> AnyKeyOf(const pair::KeyFile &file, const std::string &failing, KeyPassphrase &passphrase,
                                int &status)
{
    base::Result<KeyRead> read = ReadAnyKey(file.bytes, passphrase.SourceFor(file.shown), passphrase.given());
    if (const std::optional<std::string> problem = passphrase.AfterRead()) {
        status = Fail(failing + file.shown + ": " + *problem);
        return std::nullopt;
    }
    if (!read) {
        // Bytes of no format at all are counted, as they always were.
        const bool none = file.content.kind == KeyKind::NotAKey && read.code() == base::Code::NotAnyKey;
        status = Fail(failing + file.shown + ": " + (none ? DescribeContent(file.content) : read.reason()));
        return std::nullopt;
    }
    return std::move(read).value();
}

std::string WithoutForce(const std::string &what, bool lonePrivateKey)
{
    if (lonePrivateKey)
        return what + "; rebuild the public key with 'tarvelin-cli public-from-private', or pass --force to replace it";
    return what + "; pass --force to replace it";
}

int Written(const pair::StoreResult &stored)
{
    switch (stored.result) {
    case pair::GenerateResult::Generated:
        if (!stored.warning.empty())
            Warn(stored.warning);
        return 0;
    case pair::GenerateResult::Declined:
        return Fail(WithoutForce(stored.reason, stored.lonePrivateKey));
    case pair::GenerateResult::NotGenerated:
        break;
    }
    return Fail(stored.reason);
}

bool ReadsStandardInput(const std::string &path)
{
    return path == "-" || files::StandardStreamNamed(path) == StandardInputFd;
}

void RefuseBothStandardInput(const std::string &first, const std::string &firstPath, const std::string &second,
                             const std::string &secondPath, bool firstReads, bool secondReads)
{
    if (firstReads && secondReads)
        throw UsageProblem{first + " " + DisplayPath(firstPath) + " and " + second + " " + DisplayPath(secondPath)
                           + " cannot both be standard input"};
}

std::string DataName(const std::string &path) { return path == "-" ? "standard input" : DisplayPath(path); }

bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error)
{
    const InputDescriptor file = InputFile(path);
    if (!file.opened()) {
        error = "cannot open " + DataName(path) + ": " + files::ErrnoText(errno);
        return false;
    }
    // What passes through may be a private key to import.
    SecretBytes buffer(64 * 1024);
    for (;;) {
        const long got = file.Read(buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            error = "cannot read " + DataName(path) + ": " + files::ErrnoText(errno);
            return false;
        }
        if (!consume(std::span(buffer.data(), static_cast<std::size_t>(got))))
            return true;
    }
}

std::optional<SecretBytes> ReadAtMost(const std::string &path, std::size_t limit, bool &tooLong, std::string &error)
{
    SecretBytes content;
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

std::vector<pair::ProtectedFile> KeptFiles(const std::string &publicPath, const std::string &privatePath,
                                     const std::string &input, const std::vector<std::string> &passphrases)
{
    // Standard input is kept as the file it reads, which /dev/stdin leads to.
    std::vector<pair::ProtectedFile> kept{{publicPath, "the public key file"},
                                          {privatePath, "the private key file"},
                                          {input == "-" ? std::string("/dev/stdin") : input, "the input"}};
    for (const std::string &source : passphrases)
        kept.push_back({PassphraseFileOf(source), "the passphrase file"});
    return kept;
}

int RefusedOverKept(const std::string &path, const std::string &option, const std::vector<pair::ProtectedFile> &kept)
{
    const base::Status allowed = pair::CheckNotProtected(path, option, kept);
    return allowed ? 0 : Fail(allowed.reason());
}

bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes,
                 const std::vector<pair::ProtectedFile> &kept, std::string &error, FileAccess access)
{
    // Discarded, as every tool discards what goes there; a name of a standard
    // stream is that stream, even while the null device stands in for it.
    if (!path.empty() && files::StandardStreamNamed(path) < 0 && files::NamesNullDevice(path))
        return true;
    // The names of standard output itself: written to, not replaced.
    if (path.empty() || path == "-" || files::StandardStreamNamed(path) == StandardOutputFd) {
        if (const base::Status allowed = pair::CheckDescriptor(StandardOutputFd, "standard output", kept); !allowed) {
            error = allowed.reason();
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            error = std::string("cannot write output: ") + files::ErrnoText(errno);
            return false;
        }
        return true;
    }
    std::string warning;
    const base::Status saved = pair::SaveOutputFile(path, bytes, access, kept, &warning);
    if (!saved)
        error = saved.reason();
    else if (!warning.empty())
        Warn(warning);
    return saved.ok();
}

bool KeepStandardStreamsOffKeys(const std::vector<std::string> &words)
{
    // Every file the command line may name: a word, an --option=VALUE, a
    // file: source. The names of the streams themselves are the streams.
    std::vector<pair::ProtectedFile> named;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string &word = words[i];
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
        for (std::string path : {word, equals == std::string::npos ? std::string() : word.substr(equals + 1)}) {
            if (path.starts_with("file:"))
                path.erase(0, 5);
            if (!path.empty() && path != "-" && files::StandardStreamNamed(path) < 0 && !files::NamesNullDevice(path))
                named.push_back({std::move(path), "the command's own file"});
        }
    }
    // A file the shell emptied for the stream (`>cpp`) holds nothing of the
    // command's any more: only words naming a file with bytes in it count.
    const auto namedFor = [&named](int fd) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 && status.st_size == 0 ? std::vector<pair::ProtectedFile>() : named;
    };
    // Standard error first, so that the word on standard output lands only where it may.
    if (!pair::CheckDescriptor(StandardErrorFd, "standard error", namedFor(StandardErrorFd))
        && !files::WithholdStandardStream(StandardErrorFd, false))
        return false;
    const base::Status output = pair::CheckDescriptor(StandardOutputFd, "standard output", namedFor(StandardOutputFd));
    if (output)
        return true;
    if (files::WithholdStandardStream(StandardOutputFd, true)) {
        Fail(output.reason());
        return true;
    }
    Fail(output.reason() + ", and it cannot be set aside");
    return false;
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
