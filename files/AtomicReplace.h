#pragma once

// Replacing files all or nothing: each new content is written into a
// temporary file beside its target, created with its final mode and flushed,
// before any target is replaced; when a later step fails, what was already
// replaced gets its old bytes and mode back.

#include "Result.h"
#include "SafePath.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The mode a written file gets.
enum class FileAccess {
    Usual,     // the usual mode of a new file, or the mode the target already had, never writable by others
    OwnerOnly, // 0600, whatever the target had
};

struct Target {
    std::string path; // as given, for messages
    Location location;
    std::span<const std::uint8_t> content;
    FileAccess access;
    // What the target holds, as the caller read it through `location` under
    // its own lock; read again when not given.
    const keys::KeyBlob *held = nullptr;
    // Where a file of no secret, written where others could change it (a
    // file system that keeps no modes), says so in one line; not said when null.
    std::string *warning = nullptr;
    // The content is private key bytes: a refusal for the access it would get names "the private key".
    bool privateKey = false;
};

// "Could not write " + noun + PATH + ": " + reason.
std::string WriteError(const std::string &path, const std::string &reason, std::string_view noun);

// Temporary files left by a run that was killed, in a directory held locked.
void RemoveStaleTempFiles(const Location &location);

namespace detail {
class FilePort;
class StagedFile;
} // namespace detail

// One replacement of a set of files, in the order given: Check, Stage, then
// Commit, which rolls back by itself when it fails. A step that fails says
// "Could not write " + noun + PATH + ": " + reason.
class Replacement {
public:
    Replacement(std::vector<Target> targets, std::string_view noun);
    // Over another port of the system layer than this system's own.
    Replacement(std::vector<Target> targets, std::string_view noun, const detail::FilePort &port);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Every target may be replaced, and its old bytes are read for putting back.
    base::Status Check();
    // The new contents, and the old ones, written and flushed beside the targets.
    base::Status Stage();
    // Put in place, then checked and flushed; on any failure the old files come back.
    base::Status Commit();

private:
    std::string RollBack(std::size_t committed);
    base::Status SyncDirectories() const;

    std::string ModesLostReason(const Target &target, const detail::StagedFile &file) const;

    std::unique_ptr<detail::FilePort> ownPort_;
    const detail::FilePort &port_;
    std::vector<Target> targets_;
    std::string noun_;
    std::vector<keys::KeyBlob> oldBytes_;
    std::vector<std::unique_ptr<detail::StagedFile>> pending_;
    std::vector<std::unique_ptr<detail::StagedFile>> restores_;
};

// Check, Stage and Commit in one call.
base::Status ReplaceFiles(std::vector<Target> targets, std::string_view noun);

} // namespace files
