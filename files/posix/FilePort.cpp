#include "detail/FilePort.h"

#include "NativeFiles.h"

#include "DisplayPath.h"
#include "ErrnoText.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace files {

namespace {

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
mode_t FinalMode(FileAccess access, const Location &location)
{
    if (access == FileAccess::OwnerOnly)
        return 0600;
    const mode_t usual = location.exists ? (location.native->entry.st_mode & 0777) : (0666 & ~CurrentUmask());
    return (usual & ~mode_t{022}) | 0600;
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

// The directory as the kernel names it, so that "." reads as a place.
std::string DirectoryName(const Target &target)
{
    const std::string self = "/proc/self/fd/" + std::to_string(target.location.native->dir.get());
    std::array<char, 4096> name{};
    const ssize_t length = ::readlink(self.c_str(), name.data(), name.size());
    if (length > 0 && static_cast<std::size_t>(length) < name.size())
        return base::DisplayPath(std::string(name.data(), static_cast<std::size_t>(length)));
    return base::DisplayPath(SplitPath(target.path).first);
}

using detail::RandomTempName;

FileKey KeyOf(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// New content for one target: written in full into a temporary file that was
// created with its final mode, and flushed, before anything is replaced.
class PendingFile final : public detail::StagedFile {
public:
    explicit PendingFile(const Location &at) : at_(at), dir_(at.native->dir.get()), target_(at.name) {}
    ~PendingFile()
    {
        if (!tempName_.empty())
            ::unlinkat(dir_, tempName_.c_str(), 0);
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // A copy that only this process may put back is flushed when it is put back.
    base::Status Write(std::span<const std::uint8_t> bytes, FileAccess access, detail::Staging staging,
                       bool secret) override
    {
        const bool durable = staging == detail::Staging::NewContent;
        // Old content as it was, except that a private key's bytes stay owner-only.
        const mode_t oldMode = (at_.native->entry.st_mode & 0777) & (secret ? 0700 : 0777);
        const mode_t mode = durable ? FinalMode(access, at_) : oldMode;
        fd_ = Fd(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
            // No unnamed temporary files here (FUSE, NFS, SMB): a named one,
            // created with the final mode by the very call that creates it.
            for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
                std::string name = RandomTempName();
                fd_ = Fd(::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (fd_ && !LockedUnderItsName(name)) {
                    fd_ = Fd(); // a cleanup took it between the open and the lock
                    errno = EEXIST;
                } else if (fd_) {
                    tempName_ = std::move(name);
                } else if (errno != EEXIST) {
                    break;
                }
            }
        } else if (fd_) {
            // Held while this file lives: what a cleanup finds locked is in use, not left over.
            ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        }
        if (!fd_)
            return base::Fail(ErrnoText(errno));
        // The umask may have taken bits the owner needs; this never gives more than `mode`.
        const bool changed = ::fchmod(fd_.get(), mode) == 0;
        const int chmodError = changed ? 0 : errno;
        if (::fstat(fd_.get(), &stat_) != 0)
            return base::Fail(ErrnoText(errno));
        // File systems without modes keep the mount's mode: exFAT takes the
        // fchmod, FAT refuses it (EPERM). Look before the first byte goes in.
        if (!KeepsMode(mode, secret)) {
            modesLost_ = true;
            return base::Fail("it would not keep its mode"); // the caller says for whom
        }
        writableByOthers_ = (stat_.st_mode & 022 & ~mode) != 0;
        // FAT refuses a mode it cannot store (EPERM), some FUSE drivers have
        // no chmod at all; the mode they give was judged just now.
        if (!changed && chmodError != EPERM && chmodError != ENOSYS && chmodError != EOPNOTSUPP)
            return base::Fail(ErrnoText(chmodError));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return base::Fail(ErrnoText(written < 0 ? errno : EIO));
            done += static_cast<std::size_t>(written);
        }
        // Space can still run out when the data reaches the disk; find that
        // out before any target is replaced.
        if (durable && ::fsync(fd_.get()) != 0)
            return base::Fail(ErrnoText(errno));
        return {};
    }

    // Puts the file in place. With `replaced` null the target must still be
    // missing: a file that appeared meanwhile is not ours to replace. Otherwise
    // it must still be the file `replaced` describes, the one that was checked.
    base::Status PutInPlace(const FileKey *replaced) override
    {
        const bool replace = replaced != nullptr;
        if (tempName_.empty()) {
            if (!replace) {
                if (LinkOpenFile(fd_.get(), dir_, target_))
                    return {};
                return base::Fail(errno == EEXIST ? "a file of that name appeared while it was written"
                                                  : ErrnoText(errno));
            }
            // An unnamed file cannot be renamed: name it first.
            for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
                std::string name = RandomTempName();
                if (LinkOpenFile(fd_.get(), dir_, name))
                    tempName_ = std::move(name);
                else if (errno != EEXIST)
                    break;
            }
            if (tempName_.empty())
                return base::Fail(ErrnoText(errno));
        }
        if (!replace) {
            if (::linkat(dir_, tempName_.c_str(), dir_, target_.c_str(), 0) == 0) {
                // If this fails, the destructor tries once more.
                if (::unlinkat(dir_, tempName_.c_str(), 0) == 0)
                    tempName_.clear();
                return {};
            }
            if (errno == EEXIST)
                return base::Fail("a file of that name appeared while it was written");
            if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
                return base::Fail(ErrnoText(errno));
            // No hard links on this file system: a plain rename, under our lock.
        }
        if (replace)
            return Exchange(*replaced);
        if (::renameat(dir_, tempName_.c_str(), dir_, target_.c_str()) != 0)
            return base::Fail(ErrnoText(errno));
        tempName_.clear();
        return {};
    }

    FileKey Identity() const override { return KeyOf(stat_); }

    void Flush() override { ::fsync(fd_.get()); }
    void LetGo() override {} // a file open here can still be renamed over
    std::optional<detail::Exposure> Exposed() const override
    {
        if (!modesLost_)
            return std::nullopt;
        return OtherOwner() ? detail::Exposure::AnotherOwner : detail::Exposure::OtherUsers;
    }
    bool WritableByOthers() const override { return writableByOthers_; }

    // Locks the file just created as `name`, and makes sure the name still
    // leads to it. False when a cleanup holds or removed it; where the file
    // system has no locks, cleanups never remove anything either.
    bool LockedUnderItsName(const std::string &name) const
    {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return false; // the cleanup that holds it removes it
        struct stat byName {}, byFd {};
        return ::fstatat(dir_, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd_.get(), &byFd) == 0
               && SameInode(byName, byFd);
    }
    bool OtherOwner() const { return stat_.st_uid != ::geteuid(); }

    // Swaps this file in for the target in one step, then looks at what came
    // out: another file that someone put there after it was checked gets its
    // name back and is left alone.
    base::Status Exchange(const FileKey &replaced)
    {
        // The old file comes out under our temporary name: locked first, so
        // that no cleanup elsewhere takes it for a leftover.
        const Fd old(::openat(dir_, target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (old)
            ::flock(old.get(), LOCK_EX | LOCK_NB);
        if (::renameat2(dir_, tempName_.c_str(), dir_, target_.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out {};
            if (::fstatat(dir_, tempName_.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 || KeyOf(out) != replaced) {
                ::renameat2(dir_, tempName_.c_str(), dir_, target_.c_str(), RENAME_EXCHANGE);
                return base::Fail("it changed after it was checked, and is left as it is");
            }
            // The old file, whose bytes are kept for putting back until the end.
            if (::unlinkat(dir_, tempName_.c_str(), 0) == 0)
                tempName_.clear();
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP)
            return base::Fail(ErrnoText(errno));
        // No exchange on this file system (some FUSE and network ones): look, then rename.
        struct stat now {};
        if (::fstatat(dir_, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || KeyOf(now) != replaced)
            return base::Fail("it changed after it was checked, and is left as it is");
        if (::renameat(dir_, tempName_.c_str(), dir_, target_.c_str()) != 0)
            return base::Fail(ErrnoText(errno));
        tempName_.clear();
        return {};
    }

    // True while the target's name leads to this very file.
    bool IsInPlace() const override
    {
        struct stat now {};
        return ::fstatat(dir_, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, stat_);
    }

    // Removes the target again if it is still this file.
    bool Withdraw() override { return !IsInPlace() || ::unlinkat(dir_, target_.c_str(), 0) == 0; }

private:
    const Location &at_;
    int dir_;
    std::string target_;
    Fd fd_;
    std::string tempName_;
    struct stat stat_ {};
    bool modesLost_ = false;
    bool writableByOthers_ = false;

    // A secret is for its owner alone. Other files are written whatever the
    // file system gives others (a signature is no less public for it).
    bool KeepsMode(mode_t mode, bool secret) const
    {
        if (!secret)
            return true;
        const mode_t extra = stat_.st_mode & 066 & ~mode;
        return extra == 0 && stat_.st_uid == ::geteuid();
    }
};

} // namespace

namespace detail {

bool FillRandom(std::span<unsigned char> bytes)
{
    return ::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

std::unique_ptr<StagedFile> SystemPort::StageBeside(const Location &target) const
{
    return std::make_unique<PendingFile>(target);
}

base::Status SystemPort::SyncDirectory(const Location &location) const
{
    if (::fsync(location.native->dir.get()) != 0 && errno != EINVAL)
        return base::Fail(ErrnoText(errno));
    return {};
}

std::string SystemPort::Place(const Target &target) const { return DirectoryName(target); }

std::string_view SystemPort::Protection() const { return "file modes"; }

} // namespace detail

void RemoveStaleTempFiles(const Location &location)
{
    const int dir = location.native->dir.get();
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
        if (detail::IsOurTempName(entry->d_name) && ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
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


} // namespace files
