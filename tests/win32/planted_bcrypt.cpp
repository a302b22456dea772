// A bcrypt.dll as someone might plant it beside a program in a Downloads
// folder: its BCryptGenRandom leaves a mark in the current directory and
// fails, so that a program that called it could not make keys.
#include <windows.h>

extern "C" __declspec(dllexport) LONG WINAPI BCryptGenRandom(void *, unsigned char *, ULONG, ULONG)
{
    const HANDLE mark = ::CreateFileW(L"planted-bcrypt-was-called", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        ::CloseHandle(mark);
    return static_cast<LONG>(0xC0000001); // STATUS_UNSUCCESSFUL
}
