/*
 * Puts a text on the Windows clipboard for a limited time and empties the clipboard again if
 * nothing has replaced that text. Put drops its earlier copy, fills the clipboard, notes the
 * sequence number and starts a timer on the owner window. TakeBack compares the noted number with
 * the current one before it empties anything. Scoped owners hold the global memory and the opened
 * clipboard, so an early return releases both.
 */
#include "SecretClipboard.h"

#include "Clipboard.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace win32window {

namespace {

struct GlobalFreer {
    void operator()(void *memory) const { ::GlobalFree(memory); }
};
using GlobalMemory = std::unique_ptr<void, GlobalFreer>;

// Empty when the allocation or the lock fails, which SetData turns into false.
GlobalMemory Movable(const void *bytes, std::size_t size)
{
    GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, size));
    if (!memory)
        return memory;
    void *at = ::GlobalLock(memory.get());
    if (!at)
        return nullptr;
    std::memcpy(at, bytes, size);
    ::GlobalUnlock(memory.get());
    return memory;
}

class OpenedClipboard {
public:
    explicit OpenedClipboard(HWND owner) : open(::OpenClipboard(owner) != FALSE) {}
    ~OpenedClipboard()
    {
        if (open)
            ::CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard &) = delete;
    OpenedClipboard &operator=(const OpenedClipboard &) = delete;
    explicit operator bool() const { return open; }

private:
    bool open;
};

// The clipboard takes the memory over only when the call succeeds.
bool SetData(UINT format, GlobalMemory memory)
{
    // The empty case must be caught first: to SetClipboardData a null handle means delayed
    // rendering, not a failure.
    if (!memory || !::SetClipboardData(format, memory.get()))
        return false;
    memory.release();
    return true;
}

} // namespace

std::chrono::milliseconds SecretClipboardLifetime()
{
    const std::string name = window::ClipboardLifetimeVariable;
    wchar_t value[32];
    const DWORD length = ::GetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(), value, 32);
    // 0 means unset or empty; a value too long for the buffer gives the size it needs, so 31
    // characters fit and 32 give 33.
    if (length == 0 || length >= 32)
        return window::SecretLifetime(std::nullopt);
    wchar_t *end = nullptr;
    const long ms = std::wcstol(value, &end, 10);
    // The whole value must be a number: "1500" passes, "1500ms" stops at the m and counts as
    // unset.
    if (end == value || *end != L'\0')
        return window::SecretLifetime(std::nullopt);
    return window::SecretLifetime(ms);
}

SecretClipboard::SecretClipboard(HWND owner, UINT_PTR timerId) : owner(owner), timerId(timerId) {}

bool SecretClipboard::Put(const std::wstring &text)
{
    TakeBack();
    {
        const OpenedClipboard clipboard(owner);
        if (!clipboard || !::EmptyClipboard())
            return false;
        // CF_UNICODETEXT ends at a zero, so that is copied too: "abc" takes 8 bytes.
        if (!SetData(CF_UNICODETEXT, Movable(text.c_str(), (text.size() + 1) * sizeof(wchar_t))))
            return false;
        // Windows' clipboard history, its cloud clipboard and clipboard
        // monitors look for these formats: present, or a DWORD of 0.
        const DWORD no = 0;
        SetData(::RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"), Movable(&no, sizeof no));
        SetData(::RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"), Movable(&no, sizeof no));
        SetData(::RegisterClipboardFormatW(L"CanUploadToCloudClipboard"), Movable(&no, sizeof no));
    }
    // Read after the last SetData, since each change of the contents moves the number on.
    sequence = ::GetClipboardSequenceNumber();
    ::SetTimer(owner, timerId, static_cast<UINT>(SecretClipboardLifetime().count()), nullptr);
    return true;
}

void SecretClipboard::TakeBack()
{
    ::KillTimer(owner, timerId);
    // Anything copied since, here or elsewhere, changed the number: it stays.
    if (sequence != 0 && ::GetClipboardSequenceNumber() == sequence) {
        const OpenedClipboard clipboard(owner);
        if (clipboard)
            ::EmptyClipboard();
    }
    // With 0 here a second call, such as the destructor's, leaves the clipboard alone.
    sequence = 0;
}

} // namespace win32window
