/*
 * Turns a path into the bytes behind it: LoadFile locates the entry and reads it through a
 * FilePort, starting again from the path when the read answers Retry. Failures travel as text in
 * `unreadable`, while a missing file gives an empty blob and no text.
 */
#include "SafePath.h"

#include "NativeFiles.h"
#include "detail/FilePort.h"

namespace files {

Location::Location() : native(std::make_unique<NativeLocation>()) {}

Location::~Location() = default;

// Allocates a fresh NativeLocation so that `other.native` stays non-null, which is why this one
// can throw.
Location::Location(Location &&other)
    : name(std::move(other.name)), dirError(other.dirError), problem(std::move(other.problem)), exists(other.exists),
      native(std::exchange(other.native, std::make_unique<NativeLocation>()))
{
}

Location &Location::operator=(Location &&other) noexcept
{
    name = std::move(other.name);
    dirError = other.dirError;
    problem = std::move(other.problem);
    exists = other.exists;
    // Swapping leaves both sides non-null without allocating, as noexcept needs.
    std::swap(native, other.native);
    return *this;
}

bool SameFile(const Location &a, const Location &b)
{
    // A location with an error matches nothing, not even itself.
    if (a.dirError != 0 || b.dirError != 0 || !a.problem.empty() || !b.problem.empty())
        return false;
    // Two hard links to one inode match here, whatever their names.
    if (a.exists && b.exists)
        return EntryKey(a) == EntryKey(b);
    return DirectoryKey(a) == DirectoryKey(b) && a.name == b.name;
}

ReadOutcome ReadLocation(const Location &location, keys::KeyBlob &blob, std::string &unreadable)
{
    blob.clear();
    unreadable.clear();
    if (!location.problem.empty()) {
        unreadable = location.problem;
        return ReadOutcome::Read;
    }
    if (location.dirError != 0) {
        // A missing directory counts as a missing file, so no reason is given.
        if (!detail::DirectoryMissing(location.dirError))
            unreadable = DirectoryErrorText(location.dirError);
        return ReadOutcome::Read;
    }
    if (!location.exists)
        return ReadOutcome::Read;
    if (!IsRegularFile(location)) {
        unreadable = "not a regular file";
        return ReadOutcome::Read;
    }
    return detail::ReadRegularFile(location, blob, unreadable);
}

LoadedFile LoadFile(const std::string &path) { return detail::LoadFile(detail::SystemPort(), path); }

namespace detail {

LoadedFile LoadFile(const FilePort &port, const std::string &path)
{
    LoadedFile file;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Located anew each round, because after Retry the old location may no longer lead to the
        // file.
        file.location = port.Locate(path);
        if (port.Read(file.location, file.blob, file.unreadable) == ReadOutcome::Read)
            return file;
    }
    file.blob.clear();
    file.unreadable = "keeps changing while it is read";
    return file;
}

} // namespace detail

} // namespace files
