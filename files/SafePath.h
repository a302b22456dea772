#pragma once

// Walking a path to the entry it names without being led astray by links, and
// reading what is there. Everything after the walk works relative to an open
// directory descriptor, so a rename or a new link in between cannot redirect it.

#include "KeyBlob.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace files {

// Key blobs are a little over a kilobyte; anything larger than this is not a key.
inline constexpr std::int64_t MaxKeyFileSize = 1 << 20;

// "a/b/c" -> "a/b", "c"; "c" -> ".", "c"; "/c" -> "/", "c".
std::pair<std::string, std::string> SplitPath(const std::string &path);

// Where a located entry is, as this system holds it; private to files/.
struct NativeLocation;

// The directory entry that a key path names, found without following a link
// that another user could have laid (on POSIX, as the kernel's
// fs.protected_symlinks rule would follow it; on Windows, never as the entry).
struct Location {
    Location();
    ~Location();
    // A moved-from one names nothing and can still be asked.
    Location(Location &&other);
    Location &operator=(Location &&other) noexcept;

    std::string name;    // on Windows as it compares names: upper case, no trailing dots or spaces
    int dirError = 0;    // the directory cannot be opened: errno, or on Windows GetLastError()
    std::string problem; // an entry that must be neither read nor replaced
    bool exists = false;
    std::unique_ptr<NativeLocation> native;
};

// Locates `path` at any length, one component at a time.
Location Locate(const std::string &path);

// Which file or directory an entry is, as the file system numbers it.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileKey &, const FileKey &) = default;
};

FileKey EntryKey(const Location &location);     // the file, when it exists
FileKey DirectoryKey(const Location &location); // where it is, or would be
bool IsRegularFile(const Location &location);   // exists, and is a plain file
unsigned PermissionBits(const Location &location); // in POSIX's terms, when it exists
// The text for a Location's dirError.
std::string DirectoryErrorText(int dirError);

// The regular file that the open descriptor `fd` writes to; nothing for a
// terminal, a pipe or anything else that is not one.
std::optional<FileKey> RegularFileOn(int fd);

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
