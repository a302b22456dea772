#pragma once

// The POSIX side of SafePath.h, private to files/: a located entry is held
// through an open directory descriptor.

#include "SafePath.h"
#include "SystemHandles.h"

#include <string>
#include <sys/stat.h>

namespace files {

// Where a located entry is: everything after the walk works relative to
// `dir`, so a rename or a new link in between cannot redirect it.
struct NativeLocation {
    Fd dir;
    struct stat dirStat {};
    struct stat entry {}; // when it exists
};

bool SameInode(const struct stat &a, const struct stat &b);

} // namespace files
