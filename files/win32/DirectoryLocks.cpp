#include "DirectoryLocks.h"

#include <windows.h>

#include <algorithm>

namespace files {

namespace {

// Hidden, and gone when the last program that has it open closes it.
constexpr wchar_t LockFileName[] = L".tarvelin.lock";

} // namespace

LockOutcome DirectoryLocks::Lock(const std::vector<const Location *> &locations)
{
    std::vector<const Location *> dirs;
    for (const Location *location : locations) {
        const auto same = [&](const Location *d) { return DirectoryKey(*d) == DirectoryKey(*location); };
        if (!std::any_of(dirs.begin(), dirs.end(), same))
            dirs.push_back(location);
    }
    std::sort(dirs.begin(), dirs.end(),
              [](const Location *a, const Location *b) { return DirectoryKey(*a) < DirectoryKey(*b); });
    for (const Location *location : dirs) {
        const std::wstring path = location->PathOf(LockFileName);
        Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!file) {
            const DWORD error = ::GetLastError();
            // A lock file that is being deleted: its last holder is just finishing.
            if (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                return LockOutcome::Busy;
            reason_ = Win32ErrorText(error);
            return LockOutcome::Failed;
        }
        OVERLAPPED whole{};
        if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
                return LockOutcome::Busy;
            reason_ = Win32ErrorText(error);
            return LockOutcome::Failed;
        }
        locks_.push_back(std::move(file));
    }
    return LockOutcome::Locked;
}

} // namespace files
