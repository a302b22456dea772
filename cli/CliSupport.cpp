#include "CliSupport.h"

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// Closes the descriptor it owns; standard input is borrowed, not owned.
class InputFile {
public:
    explicit InputFile(const std::string &path)
        : fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(path != "-")
    {
    }
    ~InputFile()
    {
        if (owned_ && fd_ >= 0)
            ::close(fd_);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

} // namespace

int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: %s\n", message.c_str());
    return Failure;
}

void Warn(const std::string &message) { std::fprintf(stderr, "tarvelin-cli: warning: %s\n", message.c_str()); }

LoadedKey Load(const std::string &path)
{
    LoadedKey key{path, {}, {}};
    key.blob = LoadKeyFile(path, &key.unreadable);
    return key;
}

std::string CannotRead(const LoadedKey &key)
{
    return "cannot read the key file " + DisplayPath(key.path) + ": " + key.unreadable;
}

std::optional<std::string> PairRefusal(const std::string &publicPath, const std::string &privatePath,
                                       const std::string &doing)
{
    const KeyPairFiles pair = LoadKeyPair(publicPath, privatePath);
    switch (pair.state) {
    case KeyPairState::Blocked:
    case KeyPairState::Mismatched:
        return pair.problem;
    case KeyPairState::CompletePair:
        return DisplayPath(publicPath) + " and " + DisplayPath(privatePath) + " already hold a key pair; delete them before "
               + doing;
    case KeyPairState::LonePrivateKey:
    case KeyPairState::NoPair:
        break;
    }
    return std::nullopt;
}

std::string LonePrivateKeyRefusal(const std::string &privatePath)
{
    return DisplayPath(privatePath) + " holds a private key without its public key; rebuild the public key with "
           "'tarvelin-cli public-from-private', or pass --force to replace it";
}

std::string DataName(const std::string &path) { return path == "-" ? "standard input" : DisplayPath(path); }

bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error)
{
    const InputFile file(path);
    if (file.fd() < 0) {
        error = "cannot open " + DataName(path) + ": " + std::strerror(errno);
        return false;
    }
    // What passes through may be a private key to import.
    SecretBytes buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read " + DataName(path) + ": " + std::strerror(errno);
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

std::optional<std::string> OutputRefusal(const std::string &out, std::initializer_list<std::string> keyPaths)
{
    struct stat target {};
    if (out.empty() || out == "-" || ::stat(out.c_str(), &target) != 0)
        return std::nullopt;
    for (const std::string &keyPath : keyPaths) {
        struct stat key {};
        if (::stat(keyPath.c_str(), &key) == 0 && key.st_dev == target.st_dev && key.st_ino == target.st_ino)
            return "--out " + DisplayPath(out) + " is the key file " + DisplayPath(keyPath) + "; not replacing it";
    }
    return std::nullopt;
}

bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes, std::string &error,
                 KeyFileAccess access)
{
    if (path.empty() || path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            error = std::string("cannot write output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    return SaveFile(path, bytes, access, &error);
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
    error = std::string("cannot write output: ") + std::strerror(flushed ? errno : (flushError ? flushError : EIO));
    return false;
}

std::optional<SecretString> PassphraseFromTerminal(const std::string &prompt)
{
    // OpenSSL's prompt reads standard input when there is no terminal; a key's
    // passphrase must come from a person, so look for the terminal first.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    ::close(tty);
    std::array<char, 1024> buffer{};
    const bool read = UI_UTIL_read_pw_string(buffer.data(), static_cast<int>(buffer.size()), prompt.c_str(), 0) == 0;
    // A prompt ended without an answer counts as an empty passphrase: it fails as a wrong one.
    std::optional<SecretString> passphrase = read ? SecretString(buffer.data()) : SecretString();
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return passphrase;
}

} // namespace cli
