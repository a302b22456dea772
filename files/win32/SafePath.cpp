/*
 * Turns a path into a Location that holds its directory open, then answers questions about the
 * entry found there and reads its bytes. Locate does the looking: it splits the path, opens the
 * directory without sharing deletion, and records the volume and index of directory and entry.
 * Later calls such as PermissionBits and ReadRegularFile open the entry again by name, so they
 * compare its identity with the recorded one before relying on it. Keys built from the same two
 * numbers let callers tell whether two spellings lead to one file or one directory.
 */
#include "SafePath.h"

#include "NativeFiles.h"

#include "detail/FilePort.h"

#include <windows.h>

#include <aclapi.h>
#include <io.h>

#include <array>

namespace files {

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Two codes mean absence: the last name is not there, or a directory on the way to it is not.
// Locate takes either as an entry that does not exist yet, ReadRegularFile as a reason to look
// again.
bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring FullPath(const std::wstring &path)
{
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it. For "C:\a" that is 5, then 4, so a length of 5 or more means the path
    // no longer fitted, for example because the current directory changed in between.
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

// A name as Windows finds the file it names: without trailing dots and
// spaces, which Win32 drops, and in upper case, as NTFS and FAT fold it.
std::wstring ComparedName(const std::wstring &name)
{
    std::wstring folded = name;
    // "key. ." becomes "key". A name of nothing but dots and spaces ends up empty and is returned
    // at once, since the mapping below does not accept a length of zero.
    while (!folded.empty() && (folded.back() == L'.' || folded.back() == L' '))
        folded.pop_back();
    if (folded.empty())
        return folded;
    const int length = static_cast<int>(folded.size());
    std::wstring upper(folded.size(), L'\0');
    // This uppercase mapping goes unit by unit, so success returns exactly the length passed in.
    // Anything else is a failure, and the name is then compared in its own case.
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folded.data(), length, upper.data(), length, nullptr,
                        nullptr, 0)
        != length)
        return folded;
    return upper;
}

// The rights that let an ACE's holder read a file's bytes, or change them.
constexpr ACCESS_MASK ReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
// WRITE_DAC and WRITE_OWNER count as changing because their holder can grant itself the right to
// write.
constexpr ACCESS_MASK ChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// A SID that cannot be built matches nothing, so in OthersRights the entry then counts as somebody
// else's.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    std::array<unsigned char, SECURITY_MAX_SID_SIZE> known{};
    DWORD size = known.size();
    return ::CreateWellKnownSid(type, nullptr, known.data(), &size) && ::EqualSid(sid, known.data());
}

// Who the DACL of the open file lets read or change it besides the user,
// the system and the administrators, in POSIX's terms for "others": 004 for
// reading, 002 for changing. No DACL at all (FAT, exFAT) is everyone's file. Denials are
// not weighed: a warning too many is better than one missed.
unsigned OthersRights(HANDLE file)
{
    PACL dacl = nullptr;
    // Has to outlive the loop: dacl points into the memory this holds, not to a copy.
    LocalMemory descriptor;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          reinterpret_cast<PSECURITY_DESCRIPTOR *>(descriptor.out()))
        != ERROR_SUCCESS)
        return 0; // nothing known, nothing said
    if (!dacl)
        return 006;
    const TokenSids we;
    unsigned rights = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        // An inherit-only entry applies to children, not to this object, so it grants nothing
        // here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        // The owner-rights SID stands for whoever owns the file, not for a further account.
        if (we.IsOurs(sid) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid)
            || IsWellKnown(sid, WinCreatorOwnerRightsSid))
            continue;
        // The bits add up over the entries: one group that may read and another that may write
        // give 004 | 002 = 006.
        if (allowed->Mask & ReadRights)
            rights |= 004;
        if (allowed->Mask & ChangeRights)
            rights |= 002;
    }
    return rights;
}

} // namespace

bool InfoOf(void *handle, EntryInfo &info)
{
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data))
        return false;
    info.attributes = data.dwFileAttributes;
    info.volume = data.dwVolumeSerialNumber;
    // The index comes in two halves; high 1 and low 2 make 0x100000002. Both are needed, as the
    // low half alone can be equal for different files.
    info.index = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}

bool SameEntry(const EntryInfo &a, const EntryInfo &b) { return a.volume == b.volume && a.index == b.index; }

std::pair<std::string, std::string> SplitPath(const std::string &path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        // "C:name" is "name" in drive C's current directory.
        if (path.size() >= 2 && path[1] == ':')
            return {path.substr(0, 2), path.substr(2)};
        return {".", path};
    }
    // A root keeps its separator: "\\", "C:\\".
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    // "C:\key" gives "C:\" and "key", while "a/b/key" gives "a/b" and "key". Without its separator
    // "C:" would mean the drive's current directory. A path ending in a separator gives an empty
    // name, which Locate refuses.
    return {path.substr(0, root ? slash + 1 : slash), path.substr(slash + 1)};
}

// Reports in three ways: dirError when the directory cannot be used, problem when the entry is
// refused, exists when it was found. With none of them set, the directory is open and the name in
// it is free.
Location Locate(const std::string &path)
{
    Location location;
    if (path.empty()) {
        location.problem = "an empty file name";
        return location;
    }
    const auto [dirPath, name] = SplitPath(path);
    std::wstring wideDir;
    if (!ToWide(dirPath, wideDir) || !ToWide(name, location.native->wideName)) {
        location.problem = "a file name that is not UTF-8";
        return location;
    }
    location.native->dirPath = FullPath(wideDir);
    if (location.native->dirPath.empty()) {
        location.dirError = static_cast<int>(::GetLastError());
        return location;
    }
    // A drive root such as "C:\" has three characters and keeps its separator; "C:\keys\" becomes
    // "C:\keys", and PathOf puts the separator back.
    if (location.native->dirPath.size() > 3 && IsSeparator(location.native->dirPath.back()))
        location.native->dirPath.pop_back();
    // No FILE_SHARE_DELETE: nobody renames or removes the directory while this is held.
    location.native->dir = Handle(::CreateFileW(location.native->dirPath.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!location.native->dir || !InfoOf(location.native->dir.get(), location.native->dirInfo)) {
        // Read before the handle is reset, since closing it may overwrite the last error.
        location.dirError = static_cast<int>(::GetLastError());
        location.native->dir = Handle();
        return location;
    }
    // Backup semantics permit opening a directory but do not demand one, so a plain file gets this
    // far. The code chosen makes DirectoryMissing answer true for it.
    if (!(location.native->dirInfo.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        location.dirError = ERROR_PATH_NOT_FOUND;
        location.native->dir = Handle();
        return location;
    }
    if (name.empty() || name == "." || name == "..") {
        location.problem = "not a regular file";
        return location;
    }
    // What the pair's rules compare: the name as Windows finds the file.
    location.name = ToUtf8(ComparedName(location.native->wideName));
    // Attributes only: this open never meets another program's sharing.
    const Handle entry(::CreateFileW(location.native->Path().c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) {
        // A missing entry is no problem: it is the normal state of a file about to be created.
        if (const DWORD error = ::GetLastError(); !Missing(error))
            location.problem = Win32ErrorText(error);
        return location;
    }
    if (!InfoOf(entry.get(), location.native->entry)) {
        location.problem = Win32ErrorText(::GetLastError());
        return location;
    }
    if (location.native->entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        location.problem = "a symbolic link or junction; not followed";
        return location;
    }
    // Directories get here too; IsRegularFile is what rules them out.
    location.exists = true;
    return location;
}

FileKey EntryKey(const Location &location)
{
    return location.exists ? FileKey{location.native->entry.volume, location.native->entry.index} : FileKey{};
}

// DirectoryLocks::Lock uses this key both to take each directory once, however it was spelled, and
// to take them in one fixed order. It means something only after Locate has opened the directory.
FileKey DirectoryKey(const Location &location) { return {location.native->dirInfo.volume, location.native->dirInfo.index}; }

bool IsRegularFile(const Location &location)
{
    return location.exists
           && !(location.native->entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Windows keeps access control lists, not modes: the owner's bits, and those
// of the others that the DACL grants anything.
unsigned PermissionBits(const Location &location)
{
    if (!location.exists)
        return 0;
    const Handle file(::CreateFileW(location.native->Path().c_str(), READ_CONTROL, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    EntryInfo now;
    // The name may lead to another file by now, whose rights must not be reported as this one's.
    // The result is then 0, as for a missing file; otherwise a file that others can read gives
    // 0600 | 004 = 0604.
    if (!file || !InfoOf(file.get(), now) || !SameEntry(now, location.native->entry))
        return 0;
    return 0600 | OthersRights(file.get());
}

std::string DirectoryErrorText(int dirError) { return Win32ErrorText(static_cast<DWORD>(dirError)); }

std::optional<FileKey> RegularFileOn(int fd)
{
    // The handle still belongs to the descriptor, so it is not wrapped in a Handle, which would
    // close it under the caller.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK)
        return std::nullopt;
    EntryInfo info;
    if (!InfoOf(handle, info) || (info.attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileKey{info.volume, info.index};
}

namespace detail {

bool DirectoryMissing(int dirError) { return Missing(static_cast<DWORD>(dirError)); }

// Read does not mean success by itself: the caller must also look at unreadable, which is set on
// every failure that trying again is not expected to cure. Retry means the name is gone or leads
// to another file, so the location has to be looked up anew.
ReadOutcome ReadRegularFile(const Location &location, keys::KeyBlob &blob, std::string &unreadable)
{
    const Handle file(::CreateFileW(location.native->Path().c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (Missing(error))
            return ReadOutcome::Retry;
        unreadable = error == ERROR_SHARING_VIOLATION
                         ? "another program has it open and lets no other read it; close that program and try again"
                         : Win32ErrorText(error);
        return ReadOutcome::Read;
    }
    EntryInfo now;
    if (!InfoOf(file.get(), now)) {
        unreadable = Win32ErrorText(::GetLastError());
        return ReadOutcome::Read;
    }
    if (!SameEntry(now, location.native->entry))
        return ReadOutcome::Retry; // another file took the name since it was looked at
    if (now.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        unreadable = "not a regular file";
        return ReadOutcome::Read;
    }
    // Checked before the buffer is sized from what the file system reports.
    if (now.size > static_cast<std::uint64_t>(MaxKeyFileSize)) {
        unreadable = "too large to be a key file";
        return ReadOutcome::Read;
    }
    blob.resize(static_cast<std::size_t>(now.size));
    std::size_t filled = 0;
    // One call may deliver less than was asked for. If the size was 1000 and the calls return 600,
    // then 0, the blob is cut to 600; bytes added after the size was taken are not read.
    while (filled < blob.size()) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), blob.data() + filled, static_cast<DWORD>(blob.size() - filled), &got, nullptr)) {
            unreadable = Win32ErrorText(::GetLastError());
            // Half a file must not pass for its content.
            blob.clear();
            return ReadOutcome::Read;
        }
        if (got == 0)
            break; // it shrank since it was looked at: keep what it still holds
        filled += got;
    }
    blob.resize(filled);
    return ReadOutcome::Read;
}

} // namespace detail

} // namespace files
