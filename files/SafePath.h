#pragma once

// Walking a path to the entry it names without being led astray by links, and
// reading what is there. Everything after the walk works relative to an open
// directory descriptor, so a rename or a new link in between cannot redirect it.

#include "FileDescriptor.h"
#include "KeyBlob.h"

#include <string>
#include <sys/stat.h>
#include <utility>

namespace files {

// Key blobs are a little over a kilobyte; anything larger than this is not a key.
inline constexpr off_t MaxKeyFileSize = 1 << 20;

// "a/b/c" -> "a/b", "c"; "c" -> ".", "c"; "/c" -> "/", "c".
std::pair<std::string, std::string> SplitPath(const std::string &path);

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


// Locates `path` at any length, one component at a time.
Location Locate(const std::string &path);

bool SameInode(const struct stat &a, const struct stat &b);

// True when two located paths name one file: the same inode, or for a file
// that does not exist yet, the same name in the same directory.
bool SameFile(const Location &a, const Location &b);

enum class ReadOutcome { Read, Retry };

// Reads what `location` names; empty for a missing file. The final open never
// follows a link: one that appeared since the entry was looked at means "look again".
ReadOutcome ReadLocation(const Location &location, keys::KeyBlob &blob, std::string &unreadable);

struct LoadedFile {
    Location location;
    keys::KeyBlob blob;
    std::string unreadable;
};

// Locates and reads `path`; a file that keeps changing under the walk is unreadable.
LoadedFile LoadFile(const std::string &path);

} // namespace files
