#pragma once

#include "KeyBlob.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// A key file holds one key blob byte for byte. Paths are the bytes the user
// gave, passed unchanged to the system: a name need not be valid UTF-8.
// Relative paths resolve against the current directory. A symbolic link as a
// path's last component is followed only where the kernel's protected_symlinks
// rule would follow it; otherwise the file counts as unreadable.

// A path as a person reads it: valid UTF-8 as it is, every other byte as \xNN.
std::string DisplayPath(std::string_view path);

// Whole content of the file at `path`. A missing or 0-byte file is no key and
// leaves `unreadable` alone. A file that exists but cannot be read (no
// permission, not a regular file, too large to be a key, a link that is not
// followed) also gives an empty blob, and says why in `unreadable`: such a file
// must never be overwritten.
KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable = nullptr);

// True when the blob holds at least one byte; its content is not checked.
bool HasKey(const KeyBlob &blob);

enum class KeyFileAccess {
    Public,    // the usual mode of a new file, or the mode the target already had, never writable by others
    OwnerOnly, // 0600, whatever the target had
};

struct KeyFileToWrite {
    std::string path;
    const KeyBlob &blob;
    KeyFileAccess access;
};

// Writes each file into a temporary file in its target's directory, created
// with its final mode, flushed to disk, and only then put in place, in the
// given order. All or nothing: when a later step fails, the targets already
// replaced get their old bytes and mode back (or are removed if they did not
// exist) before false is returned with "Could not write the key file PATH:
// REASON" in `error`. On success the directories are flushed too.
bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, std::string *error = nullptr);

// One file, the same way.
bool SaveKeyFile(const std::string &path, const KeyBlob &blob, KeyFileAccess access = KeyFileAccess::Public,
                 std::string *error = nullptr);

// Any other file the tools write (a signature, a ciphertext, a converted key),
// replaced the same safe way; the error reads "Could not write PATH: REASON".
bool SaveFile(const std::string &path, std::span<const std::uint8_t> bytes, KeyFileAccess access,
              std::string *error = nullptr);

// The two key files as a pair.
enum class KeyPairState {
    NoPair,         // at least one key missing (or an empty file): a pair may be generated
    LonePrivateKey, // a private key that imports, and no public key: only replaced on consent
    CompletePair,   // both files hold a key
    Mismatched,     // both hold keys, but not the two halves of one key: never replaced, never used
    Blocked,        // a file that cannot be used or must not be replaced; `problem` says which and why
};

struct KeyPairFiles {
    KeyBlob publicKey;  // empty unless the public slot holds something that is not a private key
    KeyBlob privateKey;
    KeyPairState state = KeyPairState::NoPair;
    // For Blocked and Mismatched: one sentence without a final full stop,
    // naming the file(s) as given.
    std::string problem;
};

KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath);

enum class GenerateResult {
    Generated,
    Declined,     // a lone private key was found and the answer was no: nothing changed
    NotGenerated, // refused or failed; `error` says why and nothing on disk changed
};

// Asked, before anything is locked or written, whether the lone private key
// in the file named (as shown to a person) may be replaced.
using ConfirmReplacing = std::function<bool(const std::string &privatePathShown)>;

// Makes the new pair once the files are locked and checked.
using MakeKeyPair = std::function<bool(KeyBlob &publicKey, KeyBlob &privateKey, std::string *error)>;

// Writes a new pair from `make` into the two files. Refuses when the paths name
// one file, when the pair is locked by another program (never waits), and when
// the files, read again under the lock, hold a complete or mismatched pair or
// cannot be used. A lone private key is replaced only when `confirm` says so
// and the file still holds the key it was asked about. Only when both files
// hold the new pair are the blobs handed back.
GenerateResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                               const MakeKeyPair &make, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                               KeyBlob &privateKey, std::string *error = nullptr);

// StoreNewKeyPair with a freshly generated pair of the size in `sizeFlags`.
GenerateResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath,
                                std::uint32_t sizeFlags, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                                KeyBlob &privateKey, std::string *error = nullptr);

// Writes the public key of the private key in `privatePath` to `publicPath`,
// which must be missing or empty; locked and written like a pair.
bool RebuildPublicKeyFile(const std::string &privatePath, const std::string &publicPath,
                          std::string *error = nullptr);
