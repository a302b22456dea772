#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace win32window {

// How long a copied secret stays: window::SecretLifetime of the environment's
// TARVELIN_CLIPBOARD_CLEAR_MS, read as a decimal number.
std::chrono::milliseconds SecretClipboardLifetime();

// Puts text on the clipboard marked for clipboard history, cloud clipboard
// and clipboard monitors to leave alone, and takes it back after a while or
// when told to, but only while the clipboard still holds that very copy.
class SecretClipboard {
public:
    // `owner` receives WM_TIMER with `timerId` when the copy is due to go.
    SecretClipboard(HWND owner, UINT_PTR timerId);
    ~SecretClipboard() { TakeBack(); }
    SecretClipboard(const SecretClipboard &) = delete;
    SecretClipboard &operator=(const SecretClipboard &) = delete;

    bool Put(const std::wstring &text);
    void TakeBack();

private:
    HWND owner;
    UINT_PTR timerId;
    DWORD sequence = 0; // GetClipboardSequenceNumber() right after our copy; 0 when there is none
};

} // namespace win32window
