/*
 * Wraps Win32 resources and text conversion for the file code. Handles and LocalAlloc memory are
 * released by their owning objects, and the process token's user and owner SIDs are read once, at
 * construction, for later comparisons. Conversions between UTF-8 and UTF-16 measure first, then
 * fill a buffer of that size.
 */
#include "SystemHandles.h"

#include "SystemErrorText.h"

#include <windows.h>

#include <climits>

namespace files {

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; storing both as null
// leaves one value to test.
Handle::Handle(void *handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

void Handle::Reset()
{
    if (handle_)
        ::CloseHandle(handle_);
    handle_ = nullptr;
}

LocalMemory::~LocalMemory()
{
    if (memory_)
        ::LocalFree(memory_);
}

namespace {

std::vector<unsigned char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part)
{
    // The call without a buffer is expected to fail; it only reports the size needed.
    DWORD needed = 0;
    ::GetTokenInformation(token, part, nullptr, 0, &needed);
    std::vector<unsigned char> data(needed);
    if (needed == 0 || !::GetTokenInformation(token, part, data.data(), needed, &needed))
        data.clear();
    return data;
}

} // namespace

TokenSids::TokenSids()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return;
    const Handle token(raw);
    user_ = TokenPart(token.get(), TokenUser);
    owner_ = TokenPart(token.get(), TokenOwner);
}

void *TokenSids::User() const
{
    // The SID lies inside user_'s own bytes, so the pointer must not outlive them.
    return user_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user_.data())->User.Sid;
}

void *TokenSids::Owner() const
{
    return owner_.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER *>(owner_.data())->Owner;
}

bool TokenSids::IsOurs(void *sid) const
{
    // The two can differ: an elevated administrator's new files may belong to the Administrators
    // group.
    return ok() && sid && ::IsValidSid(sid) && (::EqualSid(sid, User()) || ::EqualSid(sid, Owner()));
}

bool ToWide(std::string_view utf8, std::wstring &wide)
{
    wide.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > INT_MAX)
        return false;
    const int length = static_cast<int>(utf8.size());
    // Malformed UTF-8 fails here instead of being replaced.
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(needed));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) == needed;
}

std::string ToUtf8(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(wide.size());
    // Unlike ToWide, an unpaired surrogate becomes U+FFFD instead of failing.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::string Win32ErrorText(unsigned long error) { return base::Win32ErrorText(error); }

} // namespace files
