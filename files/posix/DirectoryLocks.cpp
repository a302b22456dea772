#include "DirectoryLocks.h"

#include "NativeFiles.h"

#include "ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace files {

LockOutcome DirectoryLocks::Lock(const std::vector<const Location *> &locations)
{
    std::vector<const Location *> dirs;
    for (const Location *location : locations) {
        const auto same = [&](const Location *d) { return SameInode(d->native->dirStat, location->native->dirStat); };
        if (!std::any_of(dirs.begin(), dirs.end(), same))
            dirs.push_back(location);
    }
    std::sort(dirs.begin(), dirs.end(),
              [](const Location *a, const Location *b) { return DirectoryKey(*a) < DirectoryKey(*b); });
    for (const Location *location : dirs) {
        // A descriptor of its own: a flock belongs to one open file.
        Fd fd(::openat(location->native->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            reason_ = ErrnoText(errno);
            return LockOutcome::Failed;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            // NFS emulates flock with byte-range locks, which a directory
            // opened for reading cannot take: there the pair goes on
            // unlocked, guarded only by the checks around the renames.
            if (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                continue;
            if (errno == EWOULDBLOCK)
                return LockOutcome::Busy;
            reason_ = ErrnoText(errno);
            return LockOutcome::Failed;
        }
        locks_.push_back(std::move(fd));
    }
    return LockOutcome::Locked;
}

} // namespace files
