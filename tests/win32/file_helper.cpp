// A second program for the file layer's tests: holds a file open with a
// given sharing, or holds the pair's lock on a directory, until its standard
// input closes. Says "ready" (or why not) on standard output first.
//   file_helper hold SHARE PATH   (SHARE: FILE_SHARE_* bits, as a number)
//   file_helper lock PATH         (the lock of PATH's directory)
#include "DirectoryLocks.h"
#include "SafePath.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void WaitForInputToClose()
{
    char buffer[64];
    DWORD got = 0;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
}

int Say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold" && argc == 4) {
        std::wstring path;
        if (!files::ToWide(argv[3], path))
            return Say("not UTF-8"), 2;
        const files::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, std::strtoul(argv[2], nullptr, 0), nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        if (!file)
            return Say(("cannot open: " + files::Win32ErrorText(::GetLastError())).c_str()), 1;
        Say("ready");
        WaitForInputToClose();
        return 0;
    }
    if (command == "lock" && argc == 3) {
        const files::Location at = files::Locate(argv[2]);
        files::DirectoryLocks locks;
        if (locks.Lock({&at}) != files::LockOutcome::Locked)
            return Say(("cannot lock: " + locks.reason()).c_str()), 1;
        Say("ready");
        WaitForInputToClose();
        return 0;
    }
    std::fprintf(stderr, "usage: file_helper hold SHARE PATH | lock PATH\n");
    return 2;
}
