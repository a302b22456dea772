#include "KeyFiles.h"

#include "Crypt_RSA.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Key blobs are a little over a kilobyte; anything this large is not a key.
constexpr off_t MaxKeyFileSize = 1 << 20;
// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;
// Names of our temporary files where the file system has no unnamed ones:
// ".tarvelin-" + 8 random letters or digits + ".tmp".
constexpr std::string_view TempPrefix = ".tarvelin-";
constexpr std::string_view TempSuffix = ".tmp";
constexpr std::size_t TempRandomLength = 8;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

std::string ErrnoText(int error) { return std::strerror(error); }

void SetReason(std::string *out, const std::string &reason)
{
    if (out)
        *out = reason;
}

constexpr std::string_view KeyFileNoun = "the key file ";

std::string WriteError(const std::string &path, const std::string &reason, std::string_view noun = KeyFileNoun)
{
    return "Could not write " + std::string(noun) + DisplayPath(path) + ": " + reason;
}

// "a/b/c" -> "a/b", "c"; "c" -> ".", "c"; "/c" -> "/", "c".
std::pair<std::string, std::string> SplitPath(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The kernel's fs.protected_symlinks rule, applied whatever the sysctl says:
// in a sticky world-writable directory only links of our own or of the
// directory's owner are followed, so nobody else can point our writes elsewhere.
bool LinkMayBeFollowed(const struct stat &link, const struct stat &dir)
{
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// The directory entry that a key path names, with links followed as above.
// Everything after this works relative to `dir`, so a rename or a new link in
// between cannot redirect it.
struct Location {
    Fd dir;
    struct stat dirStat {};
    std::string name;
    int dirError = 0;    // the directory cannot be opened (ENOENT: the file does not exist either)
    std::string problem; // an entry that must be neither read nor replaced
    bool exists = false;
    struct stat entry {};
};

constexpr std::string_view RefusedLink = "a symbolic link that another user owns in a shared directory; not followed";

// The target of the link `name` in `dir`, or nothing with errno set.
std::optional<std::string> LinkTarget(int dir, const std::string &name)
{
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (length < 0)
        return std::nullopt;
    if (static_cast<std::size_t>(length) >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target.data(), static_cast<std::size_t>(length));
}

struct OpenedDirectory {
    Fd fd;
    int error = 0;       // errno: missing (ENOENT, ENOTDIR) or cannot be opened
    std::string problem; // a link on the way that is not followed
};

// Opens a directory one component at a time, so that every symbolic link on
// the way, not only the last, is followed only where the kernel's rule would
// follow it; `links` counts the links followed for the whole path.
OpenedDirectory OpenDirectory(int base, const std::string &path, int &links)
{
    OpenedDirectory result;
    Fd current(::openat(base, path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t at = 0; current && at < path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        struct stat st {};
        struct stat dir {};
        if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(current.get(), &dir) != 0) {
            result.error = errno;
            return result;
        }
        if (!S_ISLNK(st.st_mode)) {
            // O_NOFOLLOW: a link swapped in since the look is not followed blindly.
            current = Fd(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        if (!LinkMayBeFollowed(st, dir)) {
            result.problem = std::string(RefusedLink) + " on the way to it";
            return result;
        }
        const std::optional<std::string> target = ++links > MaxLinks ? (errno = ELOOP, std::nullopt)
                                                                       : LinkTarget(current.get(), part);
        if (!target) {
            result.error = errno;
            return result;
        }
        OpenedDirectory next = OpenDirectory(current.get(), *target, links);
        if (!next.fd)
            return next;
        current = std::move(next.fd);
    }
    if (!current)
        result.error = errno;
    else
        result.fd = std::move(current);
    return result;
}

Location LocateFrom(int base, const std::string &path, int &links)
{
    Location location;
    if (path.empty()) {
        location.problem = "an empty file name";
        return location;
    }
    const auto [dirPath, name] = SplitPath(path);
    OpenedDirectory dir = OpenDirectory(base, dirPath, links);
    if (!dir.problem.empty()) {
        location.problem = dir.problem;
        return location;
    }
    location.dir = std::move(dir.fd);
    if (!location.dir || ::fstat(location.dir.get(), &location.dirStat) != 0) {
        location.dirError = location.dir ? errno : dir.error;
        location.dir = Fd();
        return location;
    }
    if (name.empty() || name == "." || name == "..") {
        location.problem = "not a regular file";
        return location;
    }
    location.name = name;
    struct stat st {};
    if (::fstatat(location.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            location.problem = ErrnoText(errno);
        return location;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!LinkMayBeFollowed(st, location.dirStat)) {
            location.problem = std::string(RefusedLink);
            return location;
        }
        const std::optional<std::string> target = ++links > MaxLinks ? (errno = ELOOP, std::nullopt)
                                                                       : LinkTarget(location.dir.get(), name);
        if (!target) {
            location.problem = ErrnoText(errno);
            return location;
        }
        // A relative target is relative to the link's own directory.
        return LocateFrom(location.dir.get(), *target, links);
    }
    location.exists = true;
    location.entry = st;
    return location;
}

Location Locate(const std::string &path)
{
    int links = 0;
    return LocateFrom(AT_FDCWD, path, links);
}

bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class ReadOutcome { Read, Retry };

// Reads what `location` names; empty for a missing file. The final open never
// follows a link: one that appeared since the entry was looked at means "look again".
ReadOutcome ReadLocation(const Location &location, KeyBlob &blob, std::string &unreadable)
{
    blob.clear();
    unreadable.clear();
    if (!location.problem.empty()) {
        unreadable = location.problem;
        return ReadOutcome::Read;
    }
    if (location.dirError != 0) {
        if (location.dirError != ENOENT && location.dirError != ENOTDIR)
            unreadable = ErrnoText(location.dirError);
        return ReadOutcome::Read;
    }
    if (!location.exists)
        return ReadOutcome::Read;
    if (!S_ISREG(location.entry.st_mode)) {
        unreadable = "not a regular file";
        return ReadOutcome::Read;
    }
    // O_NONBLOCK: if the entry was swapped for a FIFO since, opening it must
    // not hang; the fstat below then rejects it.
    const Fd fd(::openat(location.dir.get(), location.name.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ELOOP || errno == ENOENT)
            return ReadOutcome::Retry;
        unreadable = ErrnoText(errno);
        return ReadOutcome::Read;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        unreadable = "not a regular file";
        return ReadOutcome::Read;
    }
    if (st.st_size > MaxKeyFileSize) {
        unreadable = "too large to be a key file";
        return ReadOutcome::Read;
    }
    blob.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < blob.size()) {
        const ssize_t got = ::read(fd.get(), blob.data() + filled, blob.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            unreadable = ErrnoText(errno);
            blob.clear();
            return ReadOutcome::Read;
        }
        if (got == 0)
            break; // the file shrank since fstat: keep what it still holds
        filled += static_cast<std::size_t>(got);
    }
    blob.resize(filled);
    return ReadOutcome::Read;
}

struct LoadedFile {
    Location location;
    KeyBlob blob;
    std::string unreadable;
};

LoadedFile LoadFile(const std::string &path)
{
    LoadedFile file;
    for (int attempt = 0; attempt < 4; ++attempt) {
        file.location = Locate(path);
        if (ReadLocation(file.location, file.blob, file.unreadable) == ReadOutcome::Read)
            return file;
    }
    file.blob.clear();
    file.unreadable = "keeps changing while it is read";
    return file;
}

// The process's umask, without changing it (umask(2) can only set it, and the
// window has other threads). Linux has shown it in /proc since 4.7.
mode_t CurrentUmask()
{
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 022;
    char line[256];
    unsigned long mask = 022;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Umask: %lo", &mask) == 1)
            break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

// A key file is never writable by group or others, and its owner can always
// read and write it.
mode_t FinalMode(KeyFileAccess access, const Location &location)
{
    if (access == KeyFileAccess::OwnerOnly)
        return 0600;
    const mode_t usual = location.exists ? (location.entry.st_mode & 0777) : (0666 & ~CurrentUmask());
    return (usual & ~mode_t{022}) | 0600;
}

std::string RandomTempName()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, TempRandomLength> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
        random.fill(0); // O_EXCL still keeps us off other files; the retry loop finds a free name
    std::string name(TempPrefix);
    for (const unsigned char byte : random)
        name += alphabet[byte % (sizeof alphabet - 1)];
    name += TempSuffix;
    return name;
}

bool IsOurTempName(std::string_view name)
{
    if (name.size() != TempPrefix.size() + TempRandomLength + TempSuffix.size() || !name.starts_with(TempPrefix)
        || !name.ends_with(TempSuffix))
        return false;
    const auto random = name.substr(TempPrefix.size(), TempRandomLength);
    return std::all_of(random.begin(), random.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Gives the open file `fd` the new name `name` in `dir`; fails if the name exists.
bool LinkOpenFile(int fd, int dir, const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // No /proc (a bare chroot): AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which root has.
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
}

// New content for one target: written in full into a temporary file that was
// created with its final mode, and flushed, before anything is replaced.
class PendingFile {
public:
    PendingFile(int dir, std::string target) : dir_(dir), target_(std::move(target)) {}
    ~PendingFile()
    {
        if (!tempName_.empty())
            ::unlinkat(dir_, tempName_.c_str(), 0);
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    bool Write(const KeyBlob &bytes, mode_t mode, std::string &reason)
    {
        fd_ = Fd(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
            // No unnamed temporary files here (FUSE, NFS, SMB): a named one,
            // created with the final mode by the very call that creates it.
            for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
                std::string name = RandomTempName();
                fd_ = Fd(::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (fd_)
                    tempName_ = std::move(name);
                else if (errno != EEXIST)
                    break;
            }
        }
        if (!fd_) {
            reason = ErrnoText(errno);
            return false;
        }
        // Held while this file lives: what a cleanup finds locked is in use, not left over.
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        // The umask may have taken bits the owner needs; this never gives more than `mode`.
        if (::fchmod(fd_.get(), mode) != 0 || ::fstat(fd_.get(), &stat_) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                reason = ErrnoText(written < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        // Space can still run out when the data reaches the disk; find that
        // out before any target is replaced.
        if (::fsync(fd_.get()) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        return true;
    }

    // Puts the file in place. With `replace` false the target must still be
    // missing: a file that appeared meanwhile is not ours to replace.
    bool PutInPlace(bool replace, std::string &reason)
    {
        if (tempName_.empty()) {
            if (!replace) {
                if (LinkOpenFile(fd_.get(), dir_, target_))
                    return true;
                reason = errno == EEXIST ? "a file of that name appeared while it was written" : ErrnoText(errno);
                return false;
            }
            // An unnamed file cannot be renamed: name it first.
            for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
                std::string name = RandomTempName();
                if (LinkOpenFile(fd_.get(), dir_, name))
                    tempName_ = std::move(name);
                else if (errno != EEXIST)
                    break;
            }
            if (tempName_.empty()) {
                reason = ErrnoText(errno);
                return false;
            }
        }
        if (!replace) {
            if (::linkat(dir_, tempName_.c_str(), dir_, target_.c_str(), 0) == 0) {
                // If this fails, the destructor tries once more.
                if (::unlinkat(dir_, tempName_.c_str(), 0) == 0)
                    tempName_.clear();
                return true;
            }
            if (errno == EEXIST) {
                reason = "a file of that name appeared while it was written";
                return false;
            }
            if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
                reason = ErrnoText(errno);
                return false;
            }
            // No hard links on this file system: a plain rename, under our lock.
        }
        if (::renameat(dir_, tempName_.c_str(), dir_, target_.c_str()) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        tempName_.clear();
        return true;
    }

    // True while the target's name leads to this very file.
    bool IsInPlace() const
    {
        struct stat now {};
        return ::fstatat(dir_, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, stat_);
    }

    // Removes the target again if it is still this file.
    bool Withdraw() { return !IsInPlace() || ::unlinkat(dir_, target_.c_str(), 0) == 0; }

private:
    int dir_;
    std::string target_;
    Fd fd_;
    std::string tempName_;
    struct stat stat_ {};
};

struct Target {
    std::string path;
    Location location;
    const KeyBlob *blob;
    KeyFileAccess access;
    KeyBlob oldBytes; // what to put back, when the target existed
};

// Temporary files left by a run that was killed: only names of our own pattern,
// regular files of the running user, in a directory that we hold locked.
void RemoveStaleTempFiles(int dir)
{
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return;
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent *entry = ::readdir(listing)) {
        struct stat st {};
        if (IsOurTempName(entry->d_name) && ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            candidates.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string &name : candidates) {
        // A live writer holds its temporary file locked.
        const Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir, name.c_str(), 0);
    }
}

// Flushes each distinct directory once, so the renames survive a crash.
bool SyncDirectories(const std::vector<Target> &targets, std::string &failedPath, std::string &reason)
{
    std::vector<const struct stat *> done;
    for (const Target &target : targets) {
        const auto same = [&](const struct stat *s) { return SameInode(*s, target.location.dirStat); };
        if (std::any_of(done.begin(), done.end(), same))
            continue;
        if (::fsync(target.location.dir.get()) != 0 && errno != EINVAL) {
            failedPath = target.path;
            reason = ErrnoText(errno);
            return false;
        }
        done.push_back(&target.location.dirStat);
    }
    return true;
}

// The writer behind SaveKeyFiles and the pair operations; targets are located
// and, for a pair, locked by the caller.
bool WriteTargets(std::vector<Target> &targets, std::string *error, std::string_view noun = KeyFileNoun)
{
    for (Target &target : targets) {
        const Location &at = target.location;
        std::string reason;
        if (!at.problem.empty())
            reason = at.problem;
        else if (at.dirError != 0)
            reason = ErrnoText(at.dirError);
        else if (at.exists && !S_ISREG(at.entry.st_mode))
            reason = "not a regular file"; // never rename over a directory, FIFO or device
        else if (at.exists && ReadLocation(at, target.oldBytes, reason) == ReadOutcome::Retry)
            reason = "changed while it was read";
        if (!reason.empty()) {
            SetReason(error, WriteError(target.path, reason, noun));
            return false;
        }
    }

    std::vector<std::unique_ptr<PendingFile>> pending;
    std::vector<std::unique_ptr<PendingFile>> restores;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target &target = targets[i];
        const int dir = target.location.dir.get();
        std::string reason;
        pending.push_back(std::make_unique<PendingFile>(dir, target.location.name));
        if (!pending.back()->Write(*target.blob, FinalMode(target.access, target.location), reason)) {
            SetReason(error, WriteError(target.path, reason, noun));
            return false;
        }
        // A replaced target may have to be put back; its old content is
        // written now, while nothing has been replaced, so that putting it back
        // needs no space.
        restores.push_back(nullptr);
        if (target.location.exists) {
            restores.back() = std::make_unique<PendingFile>(dir, target.location.name);
            // As it was, except that a private key's bytes stay owner-only.
            mode_t oldMode = target.location.entry.st_mode & 0777;
            if (target.access == KeyFileAccess::OwnerOnly && !target.oldBytes.empty())
                oldMode &= 0700;
            if (!restores.back()->Write(target.oldBytes, oldMode, reason)) {
                SetReason(error, WriteError(target.path, reason, noun));
                return false;
            }
        }
    }

    std::size_t committed = 0;
    std::string failedPath;
    std::string reason;
    for (; committed < targets.size(); ++committed) {
        if (!pending[committed]->PutInPlace(targets[committed].location.exists, reason)) {
            failedPath = targets[committed].path;
            break;
        }
    }
    // Two names that lead to one file unseen (two views of one directory, a
    // file system that folds case) show here: one target is no longer ours.
    for (std::size_t i = 0; committed == targets.size() && i < targets.size(); ++i) {
        if (!pending[i]->IsInPlace()) {
            failedPath = targets[i].path;
            reason = "another of the files written replaced it: two names for one file";
            break;
        }
    }
    if (reason.empty() && committed == targets.size() && SyncDirectories(targets, failedPath, reason))
        return true;

    // All or nothing: put back what was already replaced, newest first; a
    // target that someone else has written since is theirs and stays.
    std::string rollbackFailure;
    for (std::size_t i = committed; i-- > 0;) {
        if (!pending[i]->IsInPlace())
            continue;
        std::string why;
        const bool restored =
            targets[i].location.exists ? restores[i]->PutInPlace(true, why) : pending[i]->Withdraw();
        if (!restored)
            rollbackFailure += "; " + DisplayPath(targets[i].path) + " could not be put back"
                               + (why.empty() ? std::string() : ": " + why);
    }
    std::string ignored;
    SyncDirectories(targets, ignored, ignored);
    SetReason(error, WriteError(failedPath, reason, noun) + rollbackFailure);
    return false;
}

// Exclusive locks on the directories of a pair, taken in a fixed order and
// never waited for; released when this goes away.
class DirectoryLocks {
public:
    bool Lock(const std::vector<const Location *> &locations)
    {
        std::vector<const Location *> dirs;
        for (const Location *location : locations) {
            const auto same = [&](const Location *d) { return SameInode(d->dirStat, location->dirStat); };
            if (!std::any_of(dirs.begin(), dirs.end(), same))
                dirs.push_back(location);
        }
        std::sort(dirs.begin(), dirs.end(), [](const Location *a, const Location *b) {
            return std::pair(a->dirStat.st_dev, a->dirStat.st_ino) < std::pair(b->dirStat.st_dev, b->dirStat.st_ino);
        });
        for (const Location *location : dirs) {
            // A descriptor of its own: a flock belongs to one open file.
            Fd fd(::openat(location->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) {
                busyError_ = errno;
                return false;
            }
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                // NFS emulates flock with byte-range locks, which a directory
                // opened for reading cannot take: there the pair goes on
                // unlocked, guarded only by the checks around the renames.
                if (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                    continue;
                busyError_ = errno;
                return false;
            }
            locks_.push_back(std::move(fd));
        }
        return true;
    }
    int error() const { return busyError_; }

private:
    std::vector<Fd> locks_;
    int busyError_ = 0;
};

std::string DirectoryOf(const std::string &path) { return SplitPath(path).first; }

struct PairOnDisk {
    LoadedFile publicFile;
    LoadedFile privateFile;
    KeyPairFiles view;
};

bool SameFile(const Location &a, const Location &b)
{
    if (a.dirError != 0 || b.dirError != 0 || !a.problem.empty() || !b.problem.empty())
        return false;
    if (a.exists && b.exists)
        return SameInode(a.entry, b.entry);
    return SameInode(a.dirStat, b.dirStat) && a.name == b.name;
}

KeyPairFiles Classify(const std::string &publicPath, const std::string &privatePath, const LoadedFile &publicFile,
                      const LoadedFile &privateFile)
{
    KeyPairFiles pair;
    const auto blocked = [&](std::string problem) {
        pair = {};
        pair.state = KeyPairState::Blocked;
        pair.problem = std::move(problem);
        return pair;
    };
    if (SameFile(publicFile.location, privateFile.location))
        return blocked(DisplayPath(publicPath) + " and " + DisplayPath(privatePath)
                       + " name the same file; give two different files, then start again");
    for (const auto *file : {&publicFile, &privateFile}) {
        if (!file->unreadable.empty())
            return blocked("Cannot read the key file " + DisplayPath(file == &publicFile ? publicPath : privatePath)
                           + " (" + file->unreadable + "); make it readable or remove it, then start again");
    }
    if (IsPrivateKeyBlob(publicFile.blob))
        return blocked(DisplayPath(publicPath) + " holds a private key, not a public key; move it away, then start again");

    pair.publicKey = publicFile.blob;
    pair.privateKey = privateFile.blob;
    if (HasKey(pair.publicKey) && HasKey(pair.privateKey)) {
        pair.state = KeyPairState::CompletePair;
        const auto publicInfo = InspectKeyBlob(pair.publicKey);
        const auto privateInfo = InspectKeyBlob(pair.privateKey);
        // Content that is no key at all is shown as it is; two keys must be one.
        if (publicInfo && privateInfo
            && (privateInfo->type != KeyBlobType::PrivateKeyBlob || publicInfo->fingerprint != privateInfo->fingerprint)) {
            pair.state = KeyPairState::Mismatched;
            pair.problem = DisplayPath(publicPath) + " and " + DisplayPath(privatePath) + " are not one key pair";
        }
    } else if (HasKey(pair.privateKey) && !HasKey(pair.publicKey)) {
        const auto info = InspectKeyBlob(pair.privateKey);
        if (info && info->type == KeyBlobType::PrivateKeyBlob)
            pair.state = KeyPairState::LonePrivateKey;
    }
    return pair;
}

PairOnDisk LoadPair(const std::string &publicPath, const std::string &privatePath)
{
    PairOnDisk pair{LoadFile(publicPath), LoadFile(privatePath), {}};
    pair.view = Classify(publicPath, privatePath, pair.publicFile, pair.privateFile);
    return pair;
}

std::string CompletePairRefusal(const std::string &publicPath, const std::string &privatePath)
{
    return DisplayPath(publicPath) + " and " + DisplayPath(privatePath)
           + " already hold a key pair; delete them before generating new keys";
}

// Why no new pair may be written over these files, or nothing.
std::optional<std::string> Refusal(const KeyPairFiles &pair, const std::string &publicPath,
                                   const std::string &privatePath)
{
    switch (pair.state) {
    case KeyPairState::Blocked:
    case KeyPairState::Mismatched:
        return pair.problem;
    case KeyPairState::CompletePair:
        return CompletePairRefusal(publicPath, privatePath);
    case KeyPairState::LonePrivateKey:
    case KeyPairState::NoPair:
        break;
    }
    return std::nullopt;
}

// Locks the pair's directories and reads it again under the lock. Returns the
// locked state, or nothing with `error` set.
std::optional<PairOnDisk> LockPair(const std::string &publicPath, const std::string &privatePath,
                                   DirectoryLocks &locks, std::string *error)
{
    PairOnDisk pair = LoadPair(publicPath, privatePath);
    for (const auto *file : {&pair.publicFile, &pair.privateFile}) {
        const Location &at = file->location;
        if (at.dirError != 0 && pair.view.state != KeyPairState::Blocked) {
            SetReason(error, WriteError(file == &pair.publicFile ? publicPath : privatePath, ErrnoText(at.dirError)));
            return std::nullopt;
        }
    }
    if (pair.view.state == KeyPairState::Blocked) {
        SetReason(error, pair.view.problem);
        return std::nullopt;
    }
    if (!locks.Lock({&pair.publicFile.location, &pair.privateFile.location})) {
        if (locks.error() == EWOULDBLOCK)
            SetReason(error, "Another program is writing key files in " + DisplayPath(DirectoryOf(publicPath))
                                 + (DirectoryOf(publicPath) == DirectoryOf(privatePath)
                                        ? std::string()
                                        : " or " + DisplayPath(DirectoryOf(privatePath)))
                                 + "; try again when it has finished");
        else
            SetReason(error, "Could not lock the key files' directory: " + ErrnoText(locks.error()));
        return std::nullopt;
    }
    // What was locked is what is written: read again through the same directories.
    PairOnDisk locked{LoadFile(publicPath), LoadFile(privatePath), {}};
    if (!SameInode(locked.publicFile.location.dirStat, pair.publicFile.location.dirStat)
        || !SameInode(locked.privateFile.location.dirStat, pair.privateFile.location.dirStat)) {
        SetReason(error, "The key files moved to another directory while they were locked; try again");
        return std::nullopt;
    }
    locked.view = Classify(publicPath, privatePath, locked.publicFile, locked.privateFile);
    RemoveStaleTempFiles(locked.publicFile.location.dir.get());
    RemoveStaleTempFiles(locked.privateFile.location.dir.get());
    return locked;
}

} // namespace

std::string DisplayPath(std::string_view path)
{
    std::string shown;
    const auto escape = [&](unsigned char byte) {
        char buffer[5];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
        shown += buffer;
    };
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= path.size();
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            escape(lead);
            ++i;
        } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            escape(lead); // a control character would break the one-line message
            ++i;
        } else {
            shown.append(path.substr(i, length));
            i += length;
        }
    }
    return shown;
}

KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable)
{
    LoadedFile file = LoadFile(path);
    if (!file.unreadable.empty())
        SetReason(unreadable, file.unreadable);
    return std::move(file.blob);
}

bool HasKey(const KeyBlob &blob) { return !blob.empty(); }

bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, std::string *error)
{
    std::vector<Target> targets;
    for (const KeyFileToWrite &file : files)
        targets.push_back({file.path, Locate(file.path), &file.blob, file.access, {}});
    return WriteTargets(targets, error);
}

bool SaveKeyFile(const std::string &path, const KeyBlob &blob, KeyFileAccess access, std::string *error)
{
    return SaveKeyFiles({{path, blob, access}}, error);
}

bool SaveFile(const std::string &path, std::span<const std::uint8_t> bytes, KeyFileAccess access, std::string *error)
{
    const KeyBlob content(bytes.begin(), bytes.end());
    std::vector<Target> targets;
    targets.push_back({path, Locate(path), &content, access, {}});
    return WriteTargets(targets, error, "");
}

KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath)
{
    return LoadPair(publicPath, privatePath).view;
}

GenerateResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                               const MakeKeyPair &make, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                               KeyBlob &privateKey, std::string *error)
{
    // Asked before anything is locked: nobody waits on a question.
    const KeyPairFiles before = LoadKeyPair(publicPath, privatePath);
    if (const auto refusal = Refusal(before, publicPath, privatePath)) {
        SetReason(error, *refusal);
        return GenerateResult::NotGenerated;
    }
    std::optional<KeyBlob> consented;
    if (before.state == KeyPairState::LonePrivateKey) {
        if (!confirm || !confirm(DisplayPath(privatePath)))
            return GenerateResult::Declined;
        consented = before.privateKey;
    }

    DirectoryLocks locks;
    std::optional<PairOnDisk> locked = LockPair(publicPath, privatePath, locks, error);
    if (!locked)
        return GenerateResult::NotGenerated;
    const KeyPairFiles &now = locked->view;
    if (const auto refusal = Refusal(now, publicPath, privatePath)) {
        SetReason(error, *refusal);
        return GenerateResult::NotGenerated;
    }
    if (now.state == KeyPairState::LonePrivateKey && consented != now.privateKey) {
        SetReason(error, DisplayPath(privatePath) + " now holds a private key that was not asked about; nothing was replaced");
        return GenerateResult::NotGenerated;
    }

    KeyBlob newPublic;
    KeyBlob newPrivate;
    if (!make(newPublic, newPrivate, error))
        return GenerateResult::NotGenerated;

    // Until both are in place one file is old: replace first the one whose
    // partner is missing or empty, so that a crash in between never leaves two
    // keys that look like a pair.
    Target publicTarget{publicPath, std::move(locked->publicFile.location), &newPublic, KeyFileAccess::Public, {}};
    Target privateTarget{privatePath, std::move(locked->privateFile.location), &newPrivate, KeyFileAccess::OwnerOnly, {}};
    std::vector<Target> targets;
    const bool privateFirst = !HasKey(locked->publicFile.blob) && HasKey(locked->privateFile.blob);
    if (privateFirst) {
        targets.push_back(std::move(privateTarget));
        targets.push_back(std::move(publicTarget));
    } else {
        targets.push_back(std::move(publicTarget));
        targets.push_back(std::move(privateTarget));
    }
    if (!WriteTargets(targets, error))
        return GenerateResult::NotGenerated;
    publicKey = std::move(newPublic);
    privateKey = std::move(newPrivate);
    return GenerateResult::Generated;
}

GenerateResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath,
                                std::uint32_t sizeFlags, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                                KeyBlob &privateKey, std::string *error)
{
    const auto generate = [sizeFlags](KeyBlob &newPublic, KeyBlob &newPrivate, std::string *why) {
        if (GenerateKeyPair(newPrivate, newPublic, sizeFlags))
            return true;
        SetReason(why, "Could not generate a " + std::to_string(KeyBitsFromFlagWord(sizeFlags)) + "-bit RSA key pair");
        return false;
    };
    return StoreNewKeyPair(publicPath, privatePath, generate, confirm, publicKey, privateKey, error);
}

bool RebuildPublicKeyFile(const std::string &privatePath, const std::string &publicPath, std::string *error)
{
    DirectoryLocks locks;
    std::optional<PairOnDisk> locked = LockPair(publicPath, privatePath, locks, error);
    if (!locked)
        return false;
    if (HasKey(locked->publicFile.blob)) {
        SetReason(error, DisplayPath(publicPath) + " already holds a key; it is not replaced");
        return false;
    }
    const std::optional<KeyBlob> publicBlob = PublicKeyBlobOf(locked->privateFile.blob);
    if (!publicBlob) {
        SetReason(error, DisplayPath(privatePath) + " holds no private key");
        return false;
    }
    std::vector<Target> targets;
    targets.push_back({publicPath, std::move(locked->publicFile.location), &*publicBlob, KeyFileAccess::Public, {}});
    return WriteTargets(targets, error);
}
