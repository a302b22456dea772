#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace files {

bool OpenClosedStandardStreams()
{
    // O_PATH holds the number without opening the file for anything: a read,
    // a write or a passphrase from it fails as on a closed descriptor, so
    // lost output is never taken for printed output.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: the ones below are open.
        const int opened = ::open("/dev/null", O_PATH);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

int StandardStreamNamed(std::string_view path)
{
    constexpr std::string_view names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd <= 2; ++fd) {
        if (path == names[fd])
            return fd;
        for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
            if (path.size() == folder.size() + 1 && path.starts_with(folder) && path.back() == '0' + fd)
                return fd;
        }
    }
    return -1;
}

} // namespace files
