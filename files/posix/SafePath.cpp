#include "SafePath.h"

#include "NativeFiles.h"

#include "ErrnoText.h"
#include "detail/FilePort.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>

namespace files {

namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

// The kernel's fs.protected_symlinks rule, applied whatever the sysctl says:
// in a sticky world-writable directory only links of our own or of the
// directory's owner are followed, so nobody else can point our writes elsewhere.
bool LinkMayBeFollowed(const struct stat &link, const struct stat &dir)
{
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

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
    location.native->dir = std::move(dir.fd);
    if (!location.native->dir || ::fstat(location.native->dir.get(), &location.native->dirStat) != 0) {
        location.dirError = location.native->dir ? errno : dir.error;
        location.native->dir = Fd();
        return location;
    }
    if (name.empty() || name == "." || name == "..") {
        location.problem = "not a regular file";
        return location;
    }
    location.name = name;
    struct stat st {};
    if (::fstatat(location.native->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            location.problem = ErrnoText(errno);
        return location;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!LinkMayBeFollowed(st, location.native->dirStat)) {
            location.problem = std::string(RefusedLink);
            return location;
        }
        const std::optional<std::string> target = ++links > MaxLinks ? (errno = ELOOP, std::nullopt)
                                                                       : LinkTarget(location.native->dir.get(), name);
        if (!target) {
            location.problem = ErrnoText(errno);
            return location;
        }
        // A relative target is relative to the link's own directory.
        return LocateFrom(location.native->dir.get(), *target, links);
    }
    location.exists = true;
    location.native->entry = st;
    return location;
}

} // namespace

std::pair<std::string, std::string> SplitPath(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

Location Locate(const std::string &path)
{
    int links = 0;
    return LocateFrom(AT_FDCWD, path, links);
}

bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FileKey EntryKey(const Location &location) { return {location.native->entry.st_dev, location.native->entry.st_ino}; }

FileKey DirectoryKey(const Location &location) { return {location.native->dirStat.st_dev, location.native->dirStat.st_ino}; }

bool IsRegularFile(const Location &location) { return location.exists && S_ISREG(location.native->entry.st_mode); }

unsigned PermissionBits(const Location &location) { return location.exists ? location.native->entry.st_mode & 07777 : 0; }

std::string DirectoryErrorText(int dirError) { return ErrnoText(dirError); }

std::optional<FileKey> RegularFileOn(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

namespace detail {

bool DirectoryMissing(int dirError) { return dirError == ENOENT || dirError == ENOTDIR; }

ReadOutcome ReadRegularFile(const Location &location, keys::KeyBlob &blob, std::string &unreadable)
{
    // O_NONBLOCK: if the entry was swapped for a FIFO since, opening it must
    // not hang; the fstat below then rejects it.
    const Fd fd(::openat(location.native->dir.get(), location.name.c_str(),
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

} // namespace detail

} // namespace files
