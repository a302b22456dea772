#include "SystemErrorText.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cwctype>

namespace base {

namespace {

// A code the system has no sentence for; CryptoAPI's NTE_ codes read as
// they are listed, in hex.
std::string Unworded(unsigned long error)
{
    if (error < 0x80000000UL)
        return "error " + std::to_string(error);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", error);
    return std::string("error 0x") + hex;
}

} // namespace

std::string Win32ErrorText(unsigned long error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                          reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    // One clause of our sentence: no line break, no full stop of its own.
    while (!message.empty()
           && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty() || message.size() > INT_MAX)
        return Unworded(error);
    message[0] = static_cast<wchar_t>(std::towlower(message[0]));
    const int units = static_cast<int>(message.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, message.data(), units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return Unworded(error);
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, message.data(), units, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

} // namespace base
