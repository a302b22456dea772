#pragma once

// The key files: reading one, writing one or several all or nothing, the pair
// as the window and the commands see it, and the outputs of the commands,
// guarded so that no write lands on a key.
//
// Paths are the bytes the user gave, passed unchanged to the system: a name
// need not be valid UTF-8. Relative paths resolve against the current
// directory. A symbolic link anywhere in a path is followed only where the
// kernel's protected_symlinks rule would follow it; otherwise the file counts
// as unreadable.

#include "AtomicReplace.h"
#include "DisplayPath.h"
#include "KeyBlob.h"
#include "KeyPairRules.h"
#include "KeyPairWriter.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

struct KeyFileToWrite {
    std::string path;
    const keys::KeyBlob &blob;
    files::FileAccess access;
};

// Writes each file all or nothing, in the given order; on failure "Could not
// write the key file PATH: REASON" in `error`. Asks no rule: the callers that
// write new keys go through KeyPairWriter.
bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, std::string *error = nullptr);

// One file, the same way.
bool SaveKeyFile(const std::string &path, const keys::KeyBlob &blob,
                 files::FileAccess access = files::FileAccess::Usual, std::string *error = nullptr);

// The two key files as a pair, read once.
struct KeyPairFiles {
    keys::KeyBlob publicKey;  // empty unless the public slot holds something that is not a private key
    keys::KeyBlob privateKey;
    KeyPairState state = KeyPairState::NoPair;
    std::string problem; // see KeyPairView
};

KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath);

// Why what is written to the open descriptor `fd` (standard output) would land
// on one of `protectedFiles`, as `>> private.key` would make it, or nothing.
std::optional<std::string> DescriptorRefusal(int fd, const std::string &name,
                                             const std::vector<ProtectedFile> &protectedFiles);

// A command's output file, written the safe way unless DecideOutput refuses it
// ("Could not write PATH: REASON", or the refusal, in `error`).
bool SaveOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, files::FileAccess access,
                    const std::vector<ProtectedFile> &protectedFiles, std::string *error = nullptr);
