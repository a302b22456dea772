#include "Passin.h"
#include "System.h"

#include "SystemHandles.h"

#include <windows.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>

namespace cli {

namespace {

// Ctrl+C and Ctrl+Break at the prompt end the read (ReadConsoleW comes back
// with nothing) instead of the process, so that the console's echo is put
// back before the command ends as they would have ended it.
BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

class HeldInterrupts {
public:
    HeldInterrupts() : held_(::SetConsoleCtrlHandler(KeepRunning, TRUE) != 0) {}
    ~HeldInterrupts()
    {
        if (held_)
            ::SetConsoleCtrlHandler(KeepRunning, FALSE);
    }
    HeldInterrupts(const HeldInterrupts &) = delete;
    HeldInterrupts &operator=(const HeldInterrupts &) = delete;

private:
    bool held_;
};

// The console's input without echo while this lasts; as it was on every way out.
class EchoOff {
public:
    EchoOff(HANDLE input, DWORD before) : input_(input), before_(before)
    {
        const DWORD quiet = (before | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
        saved_ = ::SetConsoleMode(input_, quiet) != 0;
    }
    ~EchoOff() { Restore(); }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool Off() const { return saved_; }
    void Restore()
    {
        if (saved_)
            ::SetConsoleMode(input_, before_);
        saved_ = false;
    }

private:
    HANDLE input_;
    DWORD before_;
    bool saved_ = false;
};

void Say(HANDLE console, const std::string &text)
{
    // As UTF-16: the console shows it whatever its code page.
    std::wstring wide;
    if (!files::ToWide(text, wide))
        return;
    DWORD put = 0;
    ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr);
}

// A line as typed, in UTF-16; no room grows, so no copy is left behind.
struct TypedLine {
    std::array<wchar_t, MaxPassphrase + 1> units{};
    std::size_t length = 0;
    bool tooLong = false;
    TypedLine() = default;
    TypedLine(const TypedLine &) = delete;
    TypedLine &operator=(const TypedLine &) = delete;
    ~TypedLine() { keys::WipeSecret(units.data(), sizeof units); }
};

enum class LineRead { Line, Interrupted, Failed };

LineRead ReadTypedLine(HANDLE input, TypedLine &line, std::string &error)
{
    std::array<wchar_t, 256> buffer{};
    for (;;) {
        DWORD got = 0;
        const BOOL read = ::ReadConsoleW(input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
        const DWORD failure = ::GetLastError();
        if (!read && failure != ERROR_OPERATION_ABORTED) {
            error = "cannot read the console: " + files::Win32ErrorText(failure);
            return LineRead::Failed;
        }
        // Only Ctrl+C or Ctrl+Break brings a console read back empty.
        if (got == 0)
            return LineRead::Interrupted;
        for (DWORD at = 0; at < got; ++at) {
            const wchar_t unit = buffer[at];
            if (unit == L'\r' || unit == L'\n') {
                keys::WipeSecret(buffer.data(), sizeof buffer);
                return LineRead::Line;
            }
            // Each UTF-16 unit is at least one UTF-8 byte.
            if (line.length == MaxPassphrase)
                line.tooLong = true;
            else
                line.units[line.length++] = unit;
        }
        keys::WipeSecret(buffer.data(), sizeof buffer);
    }
}

// The line in UTF-8, or false when it is not valid UTF-16.
bool AsUtf8(const TypedLine &line, Passphrase &passphrase)
{
    passphrase.text.clear();
    if (line.length == 0)
        return true;
    const int length = static_cast<int>(line.length);
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line.units.data(), length, nullptr, 0,
                                             nullptr, nullptr);
    if (needed <= 0)
        return false;
    passphrase.text.resize(static_cast<std::size_t>(needed));
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line.units.data(), length, passphrase.text.data(),
                                 needed, nullptr, nullptr)
           == needed;
}

} // namespace

TerminalAnswer PassphraseFromTerminal(const std::string &prompt, Passphrase &passphrase)
{
    // A key's passphrase comes from a person: from the console itself, never
    // from standard input standing in for it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const files::Handle input(
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
    const files::Handle output(
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    if (!input || !output || !::GetConsoleMode(input.get(), &mode))
        return {TerminalOutcome::NoTerminal, 0, {}};
    // What was printed comes before the question.
    std::fflush(stdout);
    std::fflush(stderr);
    passphrase.text.clear();
    const HeldInterrupts interrupts;
    EchoOff echo(input.get(), mode);
    if (!echo.Off())
        return {TerminalOutcome::Failed, 0,
                "cannot turn off the console's echo: " + files::Win32ErrorText(::GetLastError())};
    Say(output.get(), prompt);
    TypedLine line;
    std::string error;
    const LineRead read = ReadTypedLine(input.get(), line, error);
    echo.Restore();
    // Enter was not echoed either.
    Say(output.get(), "\n");
    switch (read) {
    case LineRead::Line:
        if (line.tooLong)
            return {TerminalOutcome::Failed, 0,
                    "the passphrase typed is longer than " + std::to_string(MaxPassphrase) + " bytes"};
        if (!AsUtf8(line, passphrase)) {
            passphrase.text.clear();
            return {TerminalOutcome::Failed, 0, "the passphrase typed is not valid UTF-16"};
        }
        if (passphrase.text.size() > MaxPassphrase) {
            passphrase.text.clear();
            return {TerminalOutcome::Failed, 0,
                    "the passphrase typed is longer than " + std::to_string(MaxPassphrase) + " bytes"};
        }
        return {TerminalOutcome::Typed, 0, {}};
    case LineRead::Interrupted:
        return {TerminalOutcome::Interrupted, SIGINT, {}};
    case LineRead::Failed:
        break;
    }
    return {TerminalOutcome::Failed, 0, error};
}

void EndBySignal(int)
{
    // With the status Ctrl+C gives a console program that does not catch
    // it, after the line that says so; by way of main, so that what this
    // process changed in the console is put back.
    std::fflush(stderr);
    throw EndedByInterrupt{static_cast<int>(STATUS_CONTROL_C_EXIT)};
}

} // namespace cli
