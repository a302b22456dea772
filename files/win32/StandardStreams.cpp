#include "StandardStreams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

namespace files {

bool OpenClosedStandardStreams()
{
    // The C runtime keeps descriptors 0-2 for the standard streams whether or
    // not the process was given their handles, so no file opened later takes
    // one's number. A missing one gets NUL opened for no access at all, as
    // O_PATH does on Linux: a read, a write or a passphrase from it fails
    // with EBADF, the answer Linux gives, so lost output is never taken for
    // printed output.
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const auto given = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        if (given != INVALID_HANDLE_VALUE && given != nullptr && given != reinterpret_cast<HANDLE>(-2))
            continue;
        const HANDLE none = ::CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (none == INVALID_HANDLE_VALUE)
            return false;
        const int opened =
            ::_open_osfhandle(reinterpret_cast<std::intptr_t>(none), _O_BINARY | (fd == 0 ? _O_RDONLY : _O_WRONLY));
        if (opened < 0) {
            ::CloseHandle(none);
            return false;
        }
        const bool placed = opened == fd || ::_dup2(opened, fd) == 0;
        if (opened != fd)
            ::_close(opened);
        if (!placed)
            return false;
        ::SetStdHandle(which[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    return true;
}

int StandardStreamNamed(std::string_view)
{
    // Windows has no file names for a process's own standard streams: "-" is
    // the one name for them, and /dev/stdin is a file of that name.
    return -1;
}

} // namespace files
