#include "CliSupport.h"

#include <QFile>
#include <QSaveFile>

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

std::string Local(const QString &text) { return text.toLocal8Bit().toStdString(); }

QString KeyPath(const std::string &path) { return QFile::decodeName(path.c_str()); }

LoadedKey Load(const std::string &path)
{
    LoadedKey key{path, {}, {}};
    key.blob = LoadKeyFile(KeyPath(path), &key.unreadable);
    return key;
}

std::string CannotRead(const LoadedKey &key) { return "cannot read the key file " + key.path + ": " + Local(key.unreadable); }

std::optional<std::string> PairRefusal(const LoadedKey &publicKey, const LoadedKey &privateKey,
                                       const std::string &doing)
{
    for (const LoadedKey *key : {&publicKey, &privateKey}) {
        if (!key->unreadable.isEmpty())
            return CannotRead(*key) + "; not replacing it";
    }
    if (HasKey(publicKey.blob) && HasKey(privateKey.blob))
        return publicKey.path + " and " + privateKey.path
               + " already hold a key pair; delete them before " + doing;
    return std::nullopt;
}

std::string DataName(const std::string &path) { return path == "-" ? "standard input" : path; }

bool ReadChunks(const std::string &path, const std::function<bool(std::span<const std::uint8_t>)> &consume,
                std::string &error)
{
    const InputFile file(path);
    if (file.fd() < 0) {
        error = "cannot open " + DataName(path) + ": " + std::strerror(errno);
        return false;
    }
    std::array<std::uint8_t, 64 * 1024> buffer;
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

std::optional<Bytes> ReadAtMost(const std::string &path, std::size_t limit, bool &tooLong, std::string &error)
{
    Bytes content;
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
            return "--out " + out + " is the key file " + keyPath + "; not replacing it";
    }
    return std::nullopt;
}

bool WriteOutput(const std::string &path, std::span<const std::uint8_t> bytes, std::string &error)
{
    if (path.empty() || path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    QSaveFile file(KeyPath(path));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()))
               != static_cast<qint64>(bytes.size())
        || !file.commit()) {
        error = "cannot write " + path + ": " + Local(file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

std::optional<std::string> PassphraseFromTerminal(const std::string &prompt)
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
    std::optional<std::string> passphrase = read ? std::string(buffer.data()) : std::string();
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return passphrase;
}

} // namespace cli
