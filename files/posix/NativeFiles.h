#pragma once

// The POSIX side of SafePath.h: a located entry is held through an open
// directory descriptor.

#include "FileDescriptor.h"

#include <string>
#include <sys/stat.h>

namespace files {

// The directory entry that a key path names, with every symbolic link on the way followed only where the
// kernel's fs.protected_symlinks rule would follow it.
// Everything after this works relative to `dir`, so a rename or a new link in
// between cannot redirect it.
struct Location {
    Fd dir;
    struct stat dirStat {};
    std::string name;
    int dirError = 0;    // the directory cannot be opened (ENOENT: the file does not exist either)
    std::string problem; // an entry that must be neither read nor replaced
    bool exists = false;
    struct stat entry {};
};

bool SameInode(const struct stat &a, const struct stat &b);

// What holds one directory's lock.
using LockHandle = Fd;

} // namespace files
