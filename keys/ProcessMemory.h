#pragma once

// What keeping key bytes out of reach asks of the operating system: one
// implementation in keys/posix/, one in keys/win32/.

#include "Result.h"

#include <cstddef>

namespace keys {

// The usable size of a block from std::malloc, all of which is wiped.
std::size_t AllocatedSize(void *block);

// No copy of the process's memory is written when it crashes, as far as the
// system lets a process decide that for itself.
base::Status KeepOutOfDumps();

} // namespace keys
