#include "DirectoryLocks.h"

#include "NativeFiles.h"

#include "DisplayPath.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <vector>
#include <cstddef>
#include <cstring>

namespace files {

namespace {

// Hidden, and gone when the last program that has it open closes it.
constexpr wchar_t LockFileName[] = L".tarvelin.lock";

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What keeps an entry of the lock's name from being our lock file, or
// nothing when it can be one. `opened` is a handle to the entry itself.
std::string NotALockFile(HANDLE opened)
{
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(opened, &data))
        return "cannot be looked at (" + Win32ErrorText(::GetLastError()) + ")";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "is a symbolic link or junction";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return "is a directory";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return "is a device";
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        return "is read-only";
    // Deleting this name would not delete the file: another name keeps it.
    if (data.nNumberOfLinks > 1)
        return "has other names (hard links)";
    return {};
}

// Another account's file, which is not ours to delete; asked only once it is
// locked, since a colleague's live lock in a shared folder is simply busy.
std::string OwnedByOthers(HANDLE opened, const TokenSids &we)
{
    PSID owner = nullptr;
    LocalMemory descriptor;
    if (::GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          reinterpret_cast<PSECURITY_DESCRIPTOR *>(descriptor.out()))
        == ERROR_SUCCESS) {
        // FAT and exFAT keep no owners: there every file is everyone's.
        if (owner && ::IsValidSid(owner) && !we.IsOurs(owner))
            return "belongs to another account";
    }
    return {};
}

// The path the system gives an open handle, from the volume's own name on:
// the same for a file and its directory whatever drive letter, SUBST or
// short name led to them. Empty when it cannot say.
std::wstring FinalPath(HANDLE opened)
{
    const DWORD needed = ::GetFinalPathNameByHandleW(opened, nullptr, 0, VOLUME_NAME_NT);
    if (needed == 0)
        return {};
    std::wstring path(needed, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(opened, path.data(), needed, VOLUME_NAME_NT);
    if (length == 0 || length >= needed)
        return {};
    path.resize(length);
    return path;
}

// The path of an open handle below its volume's root ("\\dir\\file"), for a
// volume the system cannot name (Wine's tmpfs mounts). Empty when unknown.
std::wstring PathBelowVolume(HANDLE opened)
{
    // FILE_NAME_INFO: a length, then the name's UTF-16 units.
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    if (!::GetFileInformationByHandleEx(opened, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
        return {};
    FILE_NAME_INFO info{};
    std::memcpy(&info, buffer.data(), offsetof(FILE_NAME_INFO, FileName));
    const std::size_t units = info.FileNameLength / sizeof(wchar_t);
    if (units == 0 || offsetof(FILE_NAME_INFO, FileName) + info.FileNameLength > buffer.size())
        return {};
    std::wstring name(units, L'\0');
    std::memcpy(name.data(), buffer.data() + offsetof(FILE_NAME_INFO, FileName), info.FileNameLength);
    return name;
}

// True unless the file opened is known to be another than the entry of the
// lock's name in `location`'s directory: what a link that is no reparse
// point leads to (a POSIX symbolic link, which Wine follows).
bool OpenedByItsOwnName(HANDLE opened, const Location &location)
{
    std::wstring file = FinalPath(opened);
    std::wstring dir = FinalPath(location.native->dir.get());
    if (file.empty() || dir.empty()) {
        file = PathBelowVolume(opened);
        dir = PathBelowVolume(location.native->dir.get());
    }
    if (file.empty() || dir.empty())
        return true; // nothing known: the attribute checks stand alone
    const std::wstring expected = dir + (dir.back() == L'\\' ? L"" : L"\\") + LockFileName;
    return ::CompareStringOrdinal(file.data(), static_cast<int>(file.size()), expected.data(),
                                  static_cast<int>(expected.size()), TRUE)
           == CSTR_EQUAL;
}

std::string Refusal(const std::wstring &path, const std::string &why)
{
    return base::DisplayPath(ToUtf8(path)) + " " + why + ", so it is not a lock file of this program; "
           + "move it away, then try again";
}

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
    const TokenSids we;
    for (const Location *location : dirs) {
        const std::wstring path = location->native->PathOf(LockFileName);
        // The entry itself, never what a link leads to; deleted only once it
        // is known to be ours, through the handle that was checked.
        Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, ShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) {
            const DWORD error = ::GetLastError();
            // Attributes only: what stands there, as it is.
            const Handle look(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            // A lock file that is being deleted opens for nobody: its last
            // holder is just finishing.
            if (!look && ::GetLastError() == ERROR_ACCESS_DENIED)
                return LockOutcome::Busy;
            std::string why = look ? NotALockFile(look.get()) : std::string();
            if (why.empty() && error == ERROR_ACCESS_DENIED)
                why = "cannot be opened by this account";
            reason_ = why.empty() ? Win32ErrorText(error) : Refusal(path, why);
            return LockOutcome::Failed;
        }
        if (const std::string why = NotALockFile(file.get()); !why.empty()) {
            reason_ = Refusal(path, why);
            return LockOutcome::Failed;
        }
        if (!OpenedByItsOwnName(file.get(), *location)) {
            reason_ = Refusal(path, "is a link to another file");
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
        if (const std::string why = OwnedByOthers(file.get(), we); !why.empty()) {
            reason_ = Refusal(path, why);
            return LockOutcome::Failed;
        }
        // Gone with the last handle. Should this fail, the file stays behind
        // as an empty lock file of ours, which the next run takes again.
        FILE_DISPOSITION_INFO gone{TRUE};
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
        locks_.push_back(std::move(file));
    }
    return LockOutcome::Locked;
}

} // namespace files
