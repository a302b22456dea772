#include "AtomicReplace.h"

#include "DisplayPath.h"
#include "ErrnoText.h"
#include "KeyContent.h"

#include <algorithm>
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

// Names of our temporary files where the file system has no unnamed ones:
// ".tarvelin-" + 8 random letters or digits + ".tmp".
constexpr std::string_view TempPrefix = ".tarvelin-";
constexpr std::string_view TempSuffix = ".tmp";
constexpr std::size_t TempRandomLength = 8;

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

// The directory as the kernel names it, so that "." reads as a place.
std::string DirectoryName(const Target &target)
{
    const std::string self = "/proc/self/fd/" + std::to_string(target.location.dir.get());
    std::array<char, 4096> name{};
    const ssize_t length = ::readlink(self.c_str(), name.data(), name.size());
    if (length > 0 && static_cast<std::size_t>(length) < name.size())
        return base::DisplayPath(std::string(name.data(), static_cast<std::size_t>(length)));
    return base::DisplayPath(SplitPath(target.path).first);
}

// Only a secret is refused for the modes it would get.
std::string ModesLostReason(const Target &target, bool otherOwner)
{
    const std::string at = "the file system at " + DirectoryName(target);
    const bool holdsKey = keys::HoldsPrivateKey(keys::ReadKeyContent(target.content).kind);
    const std::string what = holdsKey ? "the private key" : "what it holds";
    // NFS's root_squash, a FAT mount's uid=: the file is someone else's.
    if (otherOwner)
        return at + " gives new files to another owner, so " + what + " would be readable by that user";
    return at + " keeps no file modes, so " + what + " would be readable by other users";
}

} // namespace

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

    // Fails when the file cannot be written, with ModesLost() when someone it
    // is not meant for could open it. `secret`: only its owner may read it.
    // `durable`: flushed to the disk before this returns. A copy that only
    // this process may put back is flushed when it is put back.
    base::Status Write(std::span<const std::uint8_t> bytes, mode_t mode, bool secret, bool durable = true)
    {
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
    base::Status PutInPlace(const struct stat *replaced)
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

    const struct stat &Stat() const { return stat_; }

    // Flushes what was written without `durable`. A failure leaves it as it
    // is: it is still the best copy there is of what it holds.
    void Flush() const { ::fsync(fd_.get()); }
    bool ModesLost() const { return modesLost_; }
    // Written all the same: it holds no secret, but others can change it.
    bool WritableByOthers() const { return writableByOthers_; }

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
    base::Status Exchange(const struct stat &replaced)
    {
        // The old file comes out under our temporary name: locked first, so
        // that no cleanup elsewhere takes it for a leftover.
        const Fd old(::openat(dir_, target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (old)
            ::flock(old.get(), LOCK_EX | LOCK_NB);
        if (::renameat2(dir_, tempName_.c_str(), dir_, target_.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out {};
            if (::fstatat(dir_, tempName_.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(out, replaced)) {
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
        if (::fstatat(dir_, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(now, replaced))
            return base::Fail("it changed after it was checked, and is left as it is");
        if (::renameat(dir_, tempName_.c_str(), dir_, target_.c_str()) != 0)
            return base::Fail(ErrnoText(errno));
        tempName_.clear();
        return {};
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


std::string WriteError(const std::string &path, const std::string &reason, std::string_view noun)
{
    return "Could not write " + std::string(noun) + base::DisplayPath(path) + ": " + reason;
}

void RemoveStaleTempFiles(const Location &location)
{
    const int dir = location.dir.get();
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

Replacement::Replacement(std::vector<Target> targets, std::string_view noun)
    : targets_(std::move(targets)), noun_(noun), oldBytes_(targets_.size())
{
}

Replacement::~Replacement() = default;

base::Status Replacement::Check()
{
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const Location &at = targets_[i].location;
        std::string reason;
        if (!at.problem.empty())
            reason = at.problem;
        else if (at.dirError != 0)
            reason = ErrnoText(at.dirError);
        else if (at.exists && !S_ISREG(at.entry.st_mode))
            reason = "not a regular file"; // never rename over a directory, FIFO or device
        else if (at.exists && targets_[i].held)
            oldBytes_[i] = *targets_[i].held;
        else if (at.exists && ReadLocation(at, oldBytes_[i], reason) == ReadOutcome::Retry)
            reason = "changed while it was read";
        if (!reason.empty())
            return base::Fail(WriteError(targets_[i].path, reason, noun_));
    }
    return {};
}

base::Status Replacement::Stage()
{
    pending_.resize(targets_.size());
    restores_.resize(targets_.size());
    // Secrets first: where the file system keeps no modes, the private key's
    // refusal is the one to name.
    std::vector<std::size_t> order(targets_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return targets_[i].access == FileAccess::OwnerOnly; });
    for (const std::size_t i : order) {
        const Target &target = targets_[i];
        const int dir = target.location.dir.get();
        pending_[i] = std::make_unique<PendingFile>(dir, target.location.name);
        const bool secret = target.access == FileAccess::OwnerOnly;
        if (const base::Status written = pending_[i]->Write(target.content, FinalMode(target.access, target.location),
                                                            secret);
            !written)
            return base::Fail(WriteError(target.path,
                                         pending_[i]->ModesLost()
                                             ? ModesLostReason(target, pending_[i]->OtherOwner())
                                             : written.reason(),
                                         noun_));
        if (pending_[i]->WritableByOthers() && target.warning)
            *target.warning = "the file system at " + DirectoryName(target) + " keeps no file modes, so other users can change "
                              + base::DisplayPath(target.path);
        // A replaced target may have to be put back; its old content is
        // written now, while nothing has been replaced, so that putting it back
        // needs no space.
        if (target.location.exists) {
            restores_[i] = std::make_unique<PendingFile>(dir, target.location.name);
            // As it was, except that a private key's bytes stay owner-only.
            const bool oldSecret = secret && !oldBytes_[i].empty();
            mode_t oldMode = target.location.entry.st_mode & 0777;
            if (oldSecret)
                oldMode &= 0700;
            if (const base::Status written = restores_[i]->Write(oldBytes_[i], oldMode, oldSecret, false); !written)
                return base::Fail(WriteError(target.path,
                                             restores_[i]->ModesLost()
                                                 ? ModesLostReason(target, restores_[i]->OtherOwner())
                                                 : written.reason(),
                                             noun_));
        }
    }
    return {};
}

base::Status Replacement::Commit()
{
    std::size_t committed = 0;
    std::string failedPath;
    std::string reason;
    for (; committed < targets_.size(); ++committed) {
        const Location &at = targets_[committed].location;
        if (const base::Status placed = pending_[committed]->PutInPlace(at.exists ? &at.entry : nullptr); !placed) {
            failedPath = targets_[committed].path;
            reason = placed.reason();
            break;
        }
    }
    // Two names that lead to one file unseen (two views of one directory, a
    // file system that folds case) show here: one target is no longer ours.
    for (std::size_t i = 0; committed == targets_.size() && i < targets_.size(); ++i) {
        if (!pending_[i]->IsInPlace()) {
            failedPath = targets_[i].path;
            reason = "another of the files written replaced it: two names for one file";
            break;
        }
    }
    if (!reason.empty() || committed < targets_.size())
        return base::Fail(WriteError(failedPath, reason, noun_) + RollBack(committed));
    if (const base::Status synced = SyncDirectories(); !synced)
        return base::Fail(synced.reason() + RollBack(committed));
    return {};
}

// Puts back what was already replaced, newest first; a target that someone
// else has written since is theirs and stays. Says what could not be put back.
std::string Replacement::RollBack(std::size_t committed)
{
    std::string failure;
    for (std::size_t i = committed; i-- > 0;) {
        if (!pending_[i]->IsInPlace())
            continue;
        std::string why;
        bool restored = true;
        if (targets_[i].location.exists) {
            restores_[i]->Flush();
            const base::Status put = restores_[i]->PutInPlace(&pending_[i]->Stat());
            restored = put.ok();
            if (!put)
                why = put.reason();
        } else {
            restored = pending_[i]->Withdraw();
        }
        if (!restored)
            failure += "; " + base::DisplayPath(targets_[i].path) + " could not be put back"
                       + (why.empty() ? std::string() : ": " + why);
    }
    (void)SyncDirectories();
    return failure;
}

// Flushes each distinct directory once, so the renames survive a crash.
base::Status Replacement::SyncDirectories() const
{
    std::vector<const struct stat *> done;
    for (const Target &target : targets_) {
        const auto same = [&](const struct stat *s) { return SameInode(*s, target.location.dirStat); };
        if (std::any_of(done.begin(), done.end(), same))
            continue;
        if (::fsync(target.location.dir.get()) != 0 && errno != EINVAL)
            return base::Fail(WriteError(target.path, ErrnoText(errno), noun_));
        done.push_back(&target.location.dirStat);
    }
    return {};
}

base::Status ReplaceFiles(std::vector<Target> targets, std::string_view noun)
{
    Replacement replacement(std::move(targets), noun);
    if (base::Status checked = replacement.Check(); !checked)
        return checked;
    if (base::Status staged = replacement.Stage(); !staged)
        return staged;
    return replacement.Commit();
}

} // namespace files
