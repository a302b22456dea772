#include "KeyFiles.h"

#include "Crypt_RSA.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Key blobs are a little over a kilobyte; anything this large is not a key.
constexpr off_t MaxKeyFileSize = 1 << 20;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void SetReason(QString *out, const QString &reason)
{
    if (out)
        *out = reason;
}

QString WriteError(const QString &path, const QString &reason)
{
    return QStringLiteral("Could not write the key file %1: %2").arg(path, reason);
}

// Only a missing file, or a regular one, may be replaced: renaming over a
// directory, FIFO or device would destroy something that is not ours.
bool CheckTarget(const QString &path, QString *reason)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true; // missing, or a directory we cannot reach: the write itself reports that
    if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    return true;
}

// A short write carries no reason; the next write then fails with one
// (a full disk, a file-size limit).
bool WriteAll(QSaveFile &out, const KeyBlob &blob)
{
    const char *data = reinterpret_cast<const char *>(blob.data());
    auto left = static_cast<qint64>(blob.size());
    while (left > 0) {
        const qint64 written = out.write(data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

KeyBlob LoadKeyFile(const QString &path, QString *unreadable)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            SetReason(unreadable, ErrnoText(errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        SetReason(unreadable, QStringLiteral("not a regular file"));
        return {};
    }
    // O_NONBLOCK: if the path was swapped for a FIFO since the check, opening
    // it must not hang; the fstat below then rejects it.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        SetReason(unreadable, ErrnoText(errno));
        return {};
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetReason(unreadable, QStringLiteral("not a regular file"));
        return {};
    }
    if (st.st_size > MaxKeyFileSize) {
        SetReason(unreadable, QStringLiteral("too large to be a key file"));
        return {};
    }

    KeyBlob blob(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < blob.size()) {
        const ssize_t got = ::read(fd.get(), blob.data() + filled, blob.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SetReason(unreadable, ErrnoText(errno));
            return {};
        }
        if (got == 0)
            break; // the file shrank since fstat: keep what it still holds
        filled += static_cast<std::size_t>(got);
    }
    blob.resize(filled);
    return blob;
}

bool HasKey(const KeyBlob &blob) { return !blob.empty(); }

bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, QString *error)
{
    std::vector<std::unique_ptr<QSaveFile>> pending;
    for (const KeyFileToWrite &file : files) {
        QString reason;
        if (!CheckTarget(file.path, &reason)) {
            SetReason(error, WriteError(file.path, reason));
            return false;
        }
        auto out = std::make_unique<QSaveFile>(file.path);
        // Unbuffered, so a full disk or a file-size limit fails write() here;
        // a buffered QSaveFile can report a failed final flush as a commit.
        if (!out->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            SetReason(error, WriteError(file.path, out->errorString()));
            return false;
        }
        // QSaveFile gives the temporary file the target's old mode; a private
        // key must never land in a file that others can read.
        if (file.access == KeyFileAccess::OwnerOnly
            && !out->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            SetReason(error, WriteError(file.path, out->errorString()));
            return false;
        }
        if (!WriteAll(*out, file.blob)) {
            SetReason(error, WriteError(file.path, out->errorString()));
            return false;
        }
        // Space can still run out when the data reaches the disk; find that
        // out before any target is replaced.
        if (::fsync(out->handle()) != 0) {
            SetReason(error, WriteError(file.path, ErrnoText(errno)));
            return false;
        }
        pending.push_back(std::move(out));
    }
    // Uncommitted QSaveFiles remove their temporary file when destroyed.
    for (const auto &out : pending) {
        if (!out->commit()) {
            SetReason(error, WriteError(out->fileName(), out->errorString()));
            return false;
        }
    }
    return true;
}

bool SaveKeyFile(const QString &path, const KeyBlob &blob, KeyFileAccess access, QString *error)
{
    return SaveKeyFiles({{path, blob, access}}, error);
}

bool GenerateKeyFiles(const QString &publicPath, const QString &privatePath, std::uint32_t sizeFlags,
                      KeyBlob &publicKey, KeyBlob &privateKey, QString *error)
{
    KeyBlob newPrivate;
    KeyBlob newPublic;
    if (!GenerateKeyPair(newPrivate, newPublic, sizeFlags)) {
        SetReason(error, QStringLiteral("Could not generate a %1-bit RSA key pair.").arg(KeyBitsFromFlagWord(sizeFlags)));
        return false;
    }
    if (!SaveKeyFiles({{publicPath, newPublic, KeyFileAccess::Public},
                       {privatePath, newPrivate, KeyFileAccess::OwnerOnly}},
                      error))
        return false;
    publicKey = std::move(newPublic);
    privateKey = std::move(newPrivate);
    return true;
}
