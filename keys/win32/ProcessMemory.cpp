#include "ProcessMemory.h"

#include <windows.h>

#include <malloc.h>

namespace keys {

std::size_t AllocatedSize(void *block) { return ::_msize(block); }

base::Status KeepOutOfDumps()
{
    // No fault dialog for a crash: Windows Error Reporting's own dump of the
    // process is not turned off here (that is a per-machine setting).
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return {};
}

} // namespace keys
