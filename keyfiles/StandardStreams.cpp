#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keyfiles {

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

} // namespace keyfiles
