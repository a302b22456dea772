#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keyfiles {

bool OpenClosedStandardStreams()
{
    // The wrong way round, as the C library fills them for set-user-ID
    // programs: reading a closed standard input or writing a closed standard
    // output still fails, so lost output is never taken for printed output.
    constexpr int modes[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: the ones below are open.
        const int opened = ::open("/dev/null", modes[fd] | O_NOFOLLOW);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

} // namespace keyfiles
