#include "StandardStreams.h"

namespace files {

bool OpenClosedStandardStreams()
{
    // Nothing to fill: the C runtime keeps descriptors 0-2 for the standard
    // streams whether or not the process was given their handles, so no file
    // opened later takes one's number, and reading or writing one that was
    // not given fails (EBADF) rather than reaching another file.
    return true;
}

int StandardStreamNamed(std::string_view)
{
    // Windows has no file names for a process's own standard streams: "-" is
    // the one name for them, and /dev/stdin is a file of that name.
    return -1;
}

} // namespace files
