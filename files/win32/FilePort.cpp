#include "detail/FilePort.h"

#include "NativeFiles.h"

#include "DisplayPath.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace files {

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The file that `path` names now, looked at without meeting anyone's sharing.
bool EntryAt(const std::wstring &path, EntryInfo &info)
{
    const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file && InfoOf(file.get(), info);
}

// True when another program holds `path` open without letting it be replaced.
bool HeldWithoutSharing(const std::wstring &path)
{
    const Handle file(::CreateFileW(path.c_str(), DELETE, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return !file && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

constexpr std::string_view HeldOpen = "another program (an editor, a virus scan) has it open and does not let it be "
                                      "replaced; close that program and try again";

std::string ReplaceErrorText(DWORD error, const std::wstring &target)
{
    if (error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && HeldWithoutSharing(target)))
        return std::string(HeldOpen);
    return Win32ErrorText(error);
}

// A security descriptor whose DACL grants the current user alone everything,
// protected from what the directory would pass on: a private key is
// owner-only from the call that creates it. The user's own SID, not OWNER
// RIGHTS, which some implementations turn into "no access".
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() = default;
    // The attributes point into this object.
    OwnerOnlySecurity(const OwnerOnlySecurity &) = delete;
    OwnerOnlySecurity &operator=(const OwnerOnlySecurity &) = delete;

    base::Status Build()
    {
        HANDLE rawToken = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
            return base::Fail(Win32ErrorText(::GetLastError()));
        const Handle token(rawToken);
        DWORD needed = 0;
        ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
        user_.resize(needed);
        if (needed == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), needed, &needed))
            return base::Fail(Win32ErrorText(::GetLastError()));
        const PSID sid = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
        acl_.resize((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
        const PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION) || !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)
            || !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)
            || !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)
            || !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return base::Fail(Win32ErrorText(::GetLastError()));
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        return {};
    }
    SECURITY_ATTRIBUTES *get() { return &attributes_; }
    PSID Sid() const { return reinterpret_cast<const TOKEN_USER *>(user_.data())->User.Sid; }

    // True when the open file's DACL grants nobody but the user (and the
    // system itself, which Wine adds to what it maps onto POSIX modes): FAT
    // and exFAT keep no DACL at all, and report none.
    bool HeldBy(HANDLE file) const
    {
        PACL dacl = nullptr;
        LocalMemory descriptor;
        if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              reinterpret_cast<PSECURITY_DESCRIPTOR *>(descriptor.out()))
                != ERROR_SUCCESS
            || !dacl)
            return false;
        std::array<unsigned char, SECURITY_MAX_SID_SIZE> system{};
        DWORD systemSize = system.size();
        if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize))
            return false;
        bool user = false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void *ace = nullptr;
            if (!::GetAce(dacl, i, &ace))
                return false;
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
            if (allowed->Header.AceType == ACCESS_DENIED_ACE_TYPE)
                continue; // takes away, never gives
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
                return false;
            const PSID sid = &allowed->SidStart;
            if (::EqualSid(sid, Sid()))
                user = true;
            else if (!::EqualSid(sid, system.data()))
                return false;
        }
        return user;
    }

private:
    std::vector<unsigned char> user_;
    std::vector<DWORD> acl_; // DWORD-aligned, as an ACL must be
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// A directory search, which FindClose ends (not CloseHandle).
struct FindCloser {
    void operator()(HANDLE search) const
    {
        if (search != INVALID_HANDLE_VALUE)
            ::FindClose(search);
    }
};

FileKey KeyOf(const EntryInfo &info) { return {info.volume, info.index}; }


// New content for one target: written in full into a temporary file in the
// target's directory, created owner-only when it is a secret, and flushed,
// before anything is replaced. Held open while it lives, so that no cleanup
// elsewhere takes it for a leftover.
class PendingFile final : public detail::StagedFile {
public:
    explicit PendingFile(const Location &at) : at_(at), target_(at.native->PathOf(at.native->wideName)) {}
    ~PendingFile()
    {
        file_ = Handle();
        if (!tempPath_.empty())
            ::DeleteFileW(tempPath_.c_str());
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Access rules are the one thing a copy of the old content keeps of the old file.
    base::Status Write(std::span<const std::uint8_t> bytes, FileAccess, detail::Staging staging,
                       bool secret) override
    {
        const bool durable = staging == detail::Staging::NewContent;
        OwnerOnlySecurity security;
        if (secret) {
            if (const base::Status built = security.Build(); !built)
                return built;
        }
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            const std::wstring path = at_.native->PathOf(Wide(detail::RandomTempName()));
            // DELETE shared: it is renamed into place while this is open. READ_CONTROL:
            // its DACL is read back. The attributes of any new file: the
            // rename keeps them, and a hidden key is one Explorer never shows.
            file_ = Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         secret ? security.get() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_)
                tempPath_ = path;
            else if (::GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        if (!file_)
            return base::Fail(Win32ErrorText(::GetLastError()));
        if (!InfoOf(file_.get(), info_))
            return base::Fail(Win32ErrorText(::GetLastError()));
        // FAT and exFAT keep no DACL: look before the first byte goes in.
        if (secret && !security.HeldBy(file_.get())) {
            modesLost_ = true;
            return base::Fail("it would not keep its access rules");
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            if (!::WriteFile(file_.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
                return base::Fail(Win32ErrorText(::GetLastError()));
            done += written;
        }
        // Space can still run out when the data reaches the disk; find that
        // out before any target is replaced.
        if (durable && !::FlushFileBuffers(file_.get()))
            return base::Fail(Win32ErrorText(::GetLastError()));
        return {};
    }

    // Puts the file in place. With `replaced` null the target must still be
    // missing; otherwise it must still be the file `replaced` describes.
    base::Status PutInPlace(const FileKey *replaced) override
    {
        DWORD flags = MOVEFILE_WRITE_THROUGH;
        if (replaced) {
            EntryInfo now;
            if (!EntryAt(target_, now) || KeyOf(now) != *replaced)
                return base::Fail("it changed after it was checked, and is left as it is");
            flags |= MOVEFILE_REPLACE_EXISTING;
        }
        if (!::MoveFileExW(tempPath_.c_str(), target_.c_str(), flags)) {
            const DWORD error = ::GetLastError();
            if (!replaced && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
                return base::Fail("a file of that name appeared while it was written");
            return base::Fail(ReplaceErrorText(error, target_));
        }
        tempPath_.clear();
        return {};
    }

    FileKey Identity() const override { return KeyOf(info_); }
    // Windows replaces no file that is open.
    void LetGo() override { file_ = Handle(); }
    void Flush() override { ::FlushFileBuffers(file_.get()); }
    std::optional<detail::Exposure> Exposed() const override
    {
        return modesLost_ ? std::optional(detail::Exposure::OtherUsers) : std::nullopt;
    }
    // Not judged here: a file of no secret keeps the rules its directory gives.
    bool WritableByOthers() const override { return false; }

    // True while the target's name leads to this very file.
    bool IsInPlace() const override
    {
        EntryInfo now;
        return EntryAt(target_, now) && SameEntry(now, info_);
    }

    // Removes the target again if it is still this file.
    bool Withdraw() override { return !IsInPlace() || ::DeleteFileW(target_.c_str()); }

private:
    const Location &at_;
    std::wstring target_;
    Handle file_;
    std::wstring tempPath_;
    EntryInfo info_;
    bool modesLost_ = false;
};

} // namespace

namespace detail {

bool FillRandom(std::span<unsigned char> bytes)
{
    return ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)
           == 0;
}

std::unique_ptr<StagedFile> SystemPort::StageBeside(const Location &target) const
{
    return std::make_unique<PendingFile>(target);
}

// MOVEFILE_WRITE_THROUGH has flushed each rename already.
base::Status SystemPort::SyncDirectory(const Location &) const { return {}; }

std::string SystemPort::Place(const Target &target) const
{
    return base::DisplayPath(ToUtf8(target.location.native->dirPath));
}

std::string_view SystemPort::Protection() const { return "access control lists"; }

} // namespace detail

void RemoveStaleTempFiles(const Location &location)
{
    if (!location.native->dir)
        return;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = location.native->PathOf(Wide(detail::TempPrefix) + L"*");
    const std::unique_ptr<void, FindCloser> search(::FindFirstFileW(pattern.c_str(), &found));
    if (search.get() == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> candidates;
    do {
        if (detail::IsOurTempName(ToUtf8(found.cFileName))
            && !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            candidates.emplace_back(found.cFileName);
    } while (::FindNextFileW(search.get(), &found));
    for (const std::wstring &name : candidates) {
        // Shared with no one: a live writer holds its temporary file open, and this open fails.
        const Handle stale(::CreateFileW(location.native->PathOf(name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    }
}

} // namespace files
