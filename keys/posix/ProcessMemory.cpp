#include "ProcessMemory.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace keys {

namespace {

base::Failure Failed(const char *what) { return base::Fail(std::string("cannot turn core dumps off: ") + what); }

} // namespace

std::size_t AllocatedSize(void *block) { return ::malloc_usable_size(block); }

base::Status KeepOutOfDumps()
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return Failed(std::strerror(errno));
#ifndef TARVELIN_SANITIZE
    // The limit does not stop a core_pattern that pipes to a handler; a
    // process that is not dumpable is never dumped. It cannot be attached to
    // by its user's debugger either, which the sanitizer build keeps for its
    // leak report, so that build stays dumpable.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return Failed(std::strerror(errno));
#endif
    return {};
}

} // namespace keys
