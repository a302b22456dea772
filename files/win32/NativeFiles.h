#pragma once

// The Windows side of SafePath.h, private to files/: a located entry is held through its
// directory, open so that the directory can be neither renamed nor removed
// until the write is over, and named by its full UTF-16 path.

#include "SafePath.h"
#include "SystemHandles.h"

#include <cstdint>
#include <string>

namespace files {

struct EntryInfo {
    unsigned long attributes = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
};

// What the file system says of an open handle; false when it cannot.
bool InfoOf(void *handle, EntryInfo &info); // a HANDLE, as Handle::get() gives it
// One file: the same volume and file index.
bool SameEntry(const EntryInfo &a, const EntryInfo &b);

// Where a located entry is. A symbolic link or junction as the entry itself
// is never followed.
struct NativeLocation {
    Handle dir;
    std::wstring dirPath; // full, without a trailing separator unless it is a root
    EntryInfo dirInfo;
    std::wstring wideName;
    EntryInfo entry; // when it exists

    std::wstring Path() const { return PathOf(wideName); }
    std::wstring PathOf(const std::wstring &entryName) const
    {
        const bool root = !dirPath.empty() && (dirPath.back() == L'\\' || dirPath.back() == L'/');
        return dirPath + (root ? L"" : L"\\") + entryName;
    }
};

} // namespace files
