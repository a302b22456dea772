#pragma once

// The key files as the front ends ask for them: one file or the pair, read
// once; a key of the kind a command needs; and the outputs of the commands,
// guarded so that no write lands on a key.
//
// Paths are the bytes the user gave, passed unchanged to the system: a name
// need not be valid UTF-8. Relative paths resolve against the current
// directory. A symbolic link anywhere in a path is followed only where the
// kernel's protected_symlinks rule would follow it; otherwise the file counts
// as unreadable.

#include "AtomicReplace.h"
#include "KeyBlob.h"
#include "KeyPairRules.h"
#include "KeyPairWriter.h"
#include "Result.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pair {

// Where the window and every command look for the pair when given no paths.
inline constexpr const char *DefaultPublicKeyFile = "public.key";
inline constexpr const char *DefaultPrivateKeyFile = "private.key";

// A key file, or a key to import, holds at most this many bytes.
inline constexpr std::size_t MaxKeyFileBytes = files::MaxKeyFileSize;

// Whole content of the file at `path`. A missing or 0-byte file is no key and
// leaves `unreadable` alone. A file that exists but cannot be read (no
// permission, not a regular file, too large to be a key, a link that is not
// followed) also gives an empty blob, and says why in `unreadable`: such a file
// must never be overwritten.
keys::KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable = nullptr);

// True when the blob holds at least one byte; its content is not checked.
bool HasKey(const keys::KeyBlob &blob);

// One key file, read once.
KeyFile ReadKeyFileAt(const std::string &path);

// The two key files, each read once.
PairFiles ReadKeyPair(const std::string &publicPath, const std::string &privatePath);

// The two key files as a pair, as the window shows them.
KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath);

// Which sound key blob a command hands on as it is (what a build embeds);
// a command that uses a key asks keys::KeyFromContent instead.
enum class KeyWanted {
    PublicBlob,
    PrivateBlob,
};

// Why a file does not hold the key wanted.
enum class KeyRefusal {
    None,
    Unreadable, // `file.unreadable` says why
    Missing,    // missing or empty
    OtherContent,
};

struct LoadedKey {
    KeyFile file; // OtherContent: `file.content` says what it holds instead
    KeyRefusal refusal = KeyRefusal::None;
};

// The one way every command loads a key of a given kind.
LoadedKey LoadKey(const std::string &path, KeyWanted wanted);
// The same for a file already read.
LoadedKey KeyOfKind(KeyFile file, KeyWanted wanted);

// Whether what is written to the open descriptor `fd` (standard output or
// error) may go there: refused when it would land on one of `protectedFiles`,
// or on a file that --out would not replace for what it holds, as
// `>> private.key` would make it.
base::Status CheckDescriptor(int fd, const std::string &name, const std::vector<ProtectedFile> &protectedFiles);

// Whether a key file the command writes (`name`, such as "--private") at
// `path` is none of `protectedFiles`, found as SaveOutputFile finds them.
base::Status CheckNotProtected(const std::string &path, const std::string &name,
                               const std::vector<ProtectedFile> &protectedFiles);

// A command's output file, written the safe way unless DecideOutput refuses it
// ("Could not write PATH: REASON", or the refusal). `warning`, when given,
// gets what the writer says of a file written where others can change it.
base::Status SaveOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, files::FileAccess access,
                            const std::vector<ProtectedFile> &protectedFiles, std::string *warning = nullptr);

} // namespace pair
