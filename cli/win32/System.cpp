#include "System.h"

#include "SystemHandles.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace cli {

namespace {

bool IsConsole(int fd)
{
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where `word` breaks UTF-16: the index of an unpaired surrogate, or -1.
long LoneSurrogate(const std::wstring &word)
{
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (IsHighSurrogate(word[at]) && at + 1 < word.size() && IsLowSurrogate(word[at + 1]))
            ++at;
        else if (IsHighSurrogate(word[at]) || IsLowSurrogate(word[at]))
            return static_cast<long>(at);
    }
    return -1;
}

} // namespace

ProcessSetup::ProcessSetup()
{
    // Before any DLL is loaded on demand: from System32 only, never from
    // beside the program (a Downloads folder) or the current directory.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The same bytes as on Linux: no '\n' turned into "\r\n", no ^Z taken
    // for the end of input.
    for (const int fd : {0, 1, 2})
        ::_setmode(fd, _O_BINARY);
    // What is printed is UTF-8, which a console shows as such only in its
    // UTF-8 code page; the one it had comes back at the end.
    if (IsConsole(1) || IsConsole(2)) {
        const UINT before = ::GetConsoleOutputCP();
        if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            restore_ = before;
    }
    // A console given the bytes of a letter one write at a time shows each
    // as a replacement character, so a console gets whole lines: standard
    // output is flushed where Linux flushes it, errors after each message.
    for (const int fd : {1, 2})
        if (IsConsole(fd))
            std::setvbuf(fd == 1 ? stdout : stderr, nullptr, _IOFBF, 64 * 1024);
}

ProcessSetup::~ProcessSetup()
{
    if (restore_ == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(restore_);
}

bool CommandWords(int, char **, std::vector<std::string> &words, std::string &error)
{
    // The C runtime's argv is in the ANSI code page, which loses every
    // letter it lacks; the system's own command line is UTF-16.
    int count = 0;
    files::LocalMemory memory;
    *memory.out() = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const auto wide = static_cast<wchar_t **>(memory.get());
    if (!wide) {
        error = "cannot read the command line: " + files::Win32ErrorText(::GetLastError());
        return false;
    }
    words.clear();
    for (int index = 0; index < count; ++index) {
        const std::wstring word = wide[index];
        if (const long at = LoneSurrogate(word); at >= 0) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(word[static_cast<std::size_t>(at)]));
            // No UTF-8 name, so no file the program could open, is this word.
            error = "argument " + std::to_string(index) + " is not valid UTF-16: it holds the unpaired surrogate U+"
                    + unit + " after '" + files::ToUtf8(word.substr(0, static_cast<std::size_t>(at))) + "'";
            return false;
        }
        words.push_back(files::ToUtf8(word));
    }
    return true;
}

InputDescriptor::InputDescriptor(const std::string &path) : owned_(true)
{
    std::wstring wide;
    if (!files::ToWide(path, wide)) {
        errno = EILSEQ;
        return;
    }
    fd_ = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

InputDescriptor::~InputDescriptor()
{
    if (owned_ && fd_ >= 0)
        ::_close(fd_);
}

long InputDescriptor::Read(void *buffer, std::size_t size) const
{
    return ::_read(fd_, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

VariableRead ReadVariable(const std::string &name, keys::SecretString &value)
{
    value.clear();
    std::wstring wideName;
    if (!files::ToWide(name, wideName) || wideName.find(L'=') != std::wstring::npos)
        return VariableRead::Unset; // no variable has such a name
    // The value is a passphrase: every copy of it is wiped.
    std::basic_string<wchar_t, std::char_traits<wchar_t>, keys::WipingAllocator<wchar_t>> wide(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), wide.data(), static_cast<DWORD>(wide.size()));
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return VariableRead::Unset;
        if (length < wide.size()) {
            wide.resize(length);
            break;
        }
        wide.assign(length, L'\0'); // the room it needs, with its terminating zero
    }
    if (wide.empty())
        return VariableRead::Value;
    const int units = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return VariableRead::NotText;
    value.resize(static_cast<std::size_t>(needed));
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, value.data(), needed, nullptr, nullptr)
        != needed) {
        value.clear();
        return VariableRead::NotText;
    }
    return VariableRead::Value;
}

std::optional<std::string> DescriptorSourcesRefused(const std::string &option)
{
    return option + " fd:N is not available on Windows; use env:VAR or file:PATH";
}

} // namespace cli
