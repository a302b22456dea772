#include "StandardStreams.h"

#include "NativeFiles.h"
#include "SystemHandles.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

bool NamesNullDevice(const std::string &path)
{
    // The device's names as Windows reads them, in any case.
    for (const char *name : {"NUL", "NUL:", "\\\\.\\NUL", "\\\\?\\NUL"})
        if (::_stricmp(path.c_str(), name) == 0)
            return true;
    return false;
}

std::optional<keys::KeyBlob> ContentOnDescriptor(int fd, std::size_t limit)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || ::GetFileType(handle) != FILE_TYPE_DISK)
        return std::nullopt;
    EntryInfo info;
    if (!InfoOf(handle, info) || (info.attributes & FILE_ATTRIBUTE_DIRECTORY) || info.size > limit)
        return std::nullopt;
    // The file itself opened anew for reading, with a position of its own:
    // standard output is often open for writing alone (>>).
    const Handle reader(::ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    EntryInfo read;
    if (!reader || !InfoOf(reader.get(), read) || !SameEntry(read, info))
        return std::nullopt;
    keys::KeyBlob content(limit + 1);
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!::ReadFile(reader.get(), content.data() + done, chunk, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        done += got;
    }
    if (done > limit)
        return std::nullopt; // grew past what a key can be
    content.resize(done);
    return content;
}

bool WithholdStandardStream(int fd, bool failing)
{
    // NUL for no access at all fails a write with EBADF, as a missing stream does.
    const HANDLE null = ::CreateFileW(L"NUL", failing ? 0 : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE)
        return false;
    const int opened = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(null), _O_BINARY | _O_WRONLY);
    if (opened < 0) {
        ::CloseHandle(null);
        return false;
    }
    const bool placed = ::_dup2(opened, fd) == 0;
    ::_close(opened);
    if (placed)
        ::SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    return placed;
}

} // namespace files
