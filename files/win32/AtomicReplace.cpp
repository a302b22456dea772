#include "AtomicReplace.h"

#include "DisplayPath.h"
#include "KeyContent.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace files {

namespace {

// ".tarvelin-" + 8 random letters or digits + ".tmp", as on every system.
constexpr std::string_view TempPrefix = ".tarvelin-";
constexpr std::string_view TempSuffix = ".tmp";
constexpr std::size_t TempRandomLength = 8;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring RandomTempName()
{
    static constexpr wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, TempRandomLength> random{};
    if (::BCryptGenRandom(nullptr, random.data(), random.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        random.fill(0); // CREATE_NEW still keeps us off other files; the retry loop finds a free name
    std::wstring name(TempPrefix.begin(), TempPrefix.end());
    for (const unsigned char byte : random)
        name += alphabet[byte % (sizeof alphabet / sizeof alphabet[0] - 1)];
    name.append(TempSuffix.begin(), TempSuffix.end());
    return name;
}

bool IsOurTempName(std::wstring_view name)
{
    const std::wstring prefix(TempPrefix.begin(), TempPrefix.end());
    const std::wstring suffix(TempSuffix.begin(), TempSuffix.end());
    if (name.size() != prefix.size() + TempRandomLength + suffix.size() || !name.starts_with(prefix)
        || !name.ends_with(suffix))
        return false;
    const auto random = name.substr(prefix.size(), TempRandomLength);
    return std::all_of(random.begin(), random.end(),
                       [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'); });
}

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

std::string ModesLostReason(const Target &target)
{
    const bool holdsKey = keys::HoldsPrivateKey(keys::ReadKeyContent(target.content).kind);
    return "the file system at " + base::DisplayPath(ToUtf8(target.location.dirPath))
           + " keeps no access control lists, so " + (holdsKey ? "the private key" : "what it holds")
           + " would be readable by other users";
}

} // namespace

// New content for one target: written in full into a temporary file in the
// target's directory, created owner-only when it is a secret, and flushed,
// before anything is replaced. Held open while it lives, so that no cleanup
// elsewhere takes it for a leftover.
class PendingFile {
public:
    PendingFile(const Location &at, std::wstring target) : at_(at), target_(at.PathOf(target)) {}
    ~PendingFile()
    {
        file_ = Handle();
        if (!tempPath_.empty())
            ::DeleteFileW(tempPath_.c_str());
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    base::Status Write(std::span<const std::uint8_t> bytes, bool secret, bool durable = true)
    {
        OwnerOnlySecurity security;
        if (secret) {
            if (const base::Status built = security.Build(); !built)
                return built;
        }
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            const std::wstring path = at_.PathOf(RandomTempName());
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
    base::Status PutInPlace(const EntryInfo *replaced)
    {
        DWORD flags = MOVEFILE_WRITE_THROUGH;
        if (replaced) {
            EntryInfo now;
            if (!EntryAt(target_, now) || !SameEntry(now, *replaced))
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

    const EntryInfo &Info() const { return info_; }
    // Lets go of the file, which is in place: Windows replaces no file that is open.
    void Close() { file_ = Handle(); }
    // Flushes what was written without `durable`; a failure leaves it as the best copy there is.
    void Flush() const { ::FlushFileBuffers(file_.get()); }
    bool ModesLost() const { return modesLost_; }

    // True while the target's name leads to this very file.
    bool IsInPlace() const
    {
        EntryInfo now;
        return EntryAt(target_, now) && SameEntry(now, info_);
    }

    // Removes the target again if it is still this file.
    bool Withdraw() { return !IsInPlace() || ::DeleteFileW(target_.c_str()); }

private:
    const Location &at_;
    std::wstring target_;
    Handle file_;
    std::wstring tempPath_;
    EntryInfo info_;
    bool modesLost_ = false;
};

std::string WriteError(const std::string &path, const std::string &reason, std::string_view noun)
{
    return "Could not write " + std::string(noun) + base::DisplayPath(path) + ": " + reason;
}

void RemoveStaleTempFiles(const Location &location)
{
    if (!location.dir)
        return;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = location.PathOf(std::wstring(TempPrefix.begin(), TempPrefix.end()) + L"*");
    const std::unique_ptr<void, FindCloser> search(::FindFirstFileW(pattern.c_str(), &found));
    if (search.get() == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> candidates;
    do {
        if (IsOurTempName(found.cFileName)
            && !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            candidates.emplace_back(found.cFileName);
    } while (::FindNextFileW(search.get(), &found));
    for (const std::wstring &name : candidates) {
        // Shared with no one: a live writer holds its temporary file open, and this open fails.
        const Handle stale(::CreateFileW(location.PathOf(name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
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
            reason = DirectoryErrorText(at.dirError);
        else if (at.exists && !IsRegularFile(at))
            reason = "not a regular file"; // never move over a directory or a device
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
    // Secrets first: where the file system keeps no access rules, the private
    // key's refusal is the one to name.
    std::vector<std::size_t> order(targets_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return targets_[i].access == FileAccess::OwnerOnly; });
    for (const std::size_t i : order) {
        const Target &target = targets_[i];
        pending_[i] = std::make_unique<PendingFile>(target.location, target.location.wideName);
        const bool secret = target.access == FileAccess::OwnerOnly;
        if (const base::Status written = pending_[i]->Write(target.content, secret); !written)
            return base::Fail(WriteError(
                target.path, pending_[i]->ModesLost() ? ModesLostReason(target) : written.reason(), noun_));
        // Its old content, written now while nothing has been replaced, so
        // that putting it back needs no space.
        if (target.location.exists) {
            restores_[i] = std::make_unique<PendingFile>(target.location, target.location.wideName);
            const bool oldSecret = secret && !oldBytes_[i].empty();
            if (const base::Status written = restores_[i]->Write(oldBytes_[i], oldSecret, false); !written)
                return base::Fail(WriteError(
                    target.path, restores_[i]->ModesLost() ? ModesLostReason(target) : written.reason(), noun_));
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
    // Two names for one file (a name that differs only in case) show here.
    for (std::size_t i = 0; committed == targets_.size() && i < targets_.size(); ++i) {
        if (!pending_[i]->IsInPlace()) {
            failedPath = targets_[i].path;
            reason = "another of the files written replaced it: two names for one file";
            break;
        }
    }
    if (!reason.empty() || committed < targets_.size())
        return base::Fail(WriteError(failedPath, reason, noun_) + RollBack(committed));
    return {};
}

// Puts back what was already replaced, newest first; a target that someone
// else has written since is theirs and stays.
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
            pending_[i]->Close();
            const base::Status put = restores_[i]->PutInPlace(&pending_[i]->Info());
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
    return failure;
}

// MOVEFILE_WRITE_THROUGH has flushed each rename already.
base::Status Replacement::SyncDirectories() const { return {}; }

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
