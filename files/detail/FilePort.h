#pragma once

// What the all-or-nothing replacement asks of the system, and nothing more:
// files/AtomicReplace.cpp holds the sequence once, each system's folder
// answers these calls. Private to files/ and its own tests.

#include "AtomicReplace.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace files::detail {

// What a staged file holds: the new content, flushed as it is written, or a
// target's old content, flushed only when it has to be put back.
enum class Staging { NewContent, OldContent };

// Why a secret was not written: who could have read it.
enum class Exposure {
    OtherUsers,   // the file system keeps no modes or access rules
    AnotherOwner, // it gives new files to another owner
};

// One file beside its target, written in full before anything is replaced.
// Removed when this goes away unless it was put in place.
class StagedFile {
public:
    virtual ~StagedFile() = default;
    // Created with the access it is to have, then written (and flushed for new
    // content). A secret is refused before its first byte when someone it is
    // not meant for could open it; Exposed() then says who.
    virtual base::Status Write(std::span<const std::uint8_t> bytes, FileAccess access, Staging staging,
                               bool secret) = 0;
    virtual std::optional<Exposure> Exposed() const = 0;
    // Written all the same: it holds no secret, but others can change it.
    virtual bool WritableByOthers() const = 0;
    // Over the file `expected` names, which must still be the target; with
    // nothing, the target must still be missing.
    virtual base::Status PutInPlace(const FileKey *expected) = 0;
    // The file itself, as the file system numbers it.
    virtual FileKey Identity() const = 0;
    // Flushes old content; a failure leaves it as the best copy there is.
    virtual void Flush() = 0;
    // Lets go of it once it is in place, where an open file cannot be replaced.
    virtual void LetGo() = 0;
    // True while the target's name leads to this very file.
    virtual bool IsInPlace() const = 0;
    // Removes the target again if it is still this file.
    virtual bool Withdraw() = 0;
};

class FilePort {
public:
    virtual ~FilePort() = default;
    virtual std::unique_ptr<StagedFile> StageBeside(const Location &target) const = 0;
    // Flushes a directory, so that its renames survive a crash; the reason when it cannot.
    virtual base::Status SyncDirectory(const Location &location) const = 0;
    // The directory of a target, as messages name it.
    virtual std::string Place(const Target &target) const = 0;
    // What this system protects a file with, as messages name it.
    virtual std::string_view Protection() const = 0;
    virtual Location Locate(const std::string &path) const = 0;
    virtual ReadOutcome Read(const Location &location, keys::KeyBlob &blob, std::string &unreadable) const = 0;
};

// The port of the system this is built for.
class SystemPort final : public FilePort {
public:
    std::unique_ptr<StagedFile> StageBeside(const Location &target) const override;
    base::Status SyncDirectory(const Location &location) const override;
    std::string Place(const Target &target) const override;
    std::string_view Protection() const override;
    Location Locate(const std::string &path) const override { return files::Locate(path); }
    ReadOutcome Read(const Location &location, keys::KeyBlob &blob, std::string &unreadable) const override
    {
        return ReadLocation(location, blob, unreadable);
    }
};

// Names of our temporary files where there are no unnamed ones: ".tarvelin-"
// + 8 random letters or digits + ".tmp", on every system.
inline constexpr std::string_view TempPrefix = ".tarvelin-";
std::string RandomTempName();
bool IsOurTempName(std::string_view name);
// The system's random bytes; false when it has none to give.
bool FillRandom(std::span<unsigned char> bytes);

// A directory error that means the directory, and so the file, is missing.
bool DirectoryMissing(int dirError);
// Reads the regular file that `location` found; Retry when it is no longer the one.
ReadOutcome ReadRegularFile(const Location &location, keys::KeyBlob &blob, std::string &unreadable);

// LoadFile over a port.
LoadedFile LoadFile(const FilePort &port, const std::string &path);

} // namespace files::detail
