#pragma once

#include "KeyBlob.h"

#include <QString>

#include <cstdint>

// A key file holds one key blob byte for byte. Relative paths resolve against
// the current directory.

// Whole content of the file at `path`. A missing or 0-byte file is no key and
// leaves `unreadable` alone. A file that exists but cannot be read (no
// permission, not a regular file, too large to be a key) also gives an empty
// blob, and says why in `unreadable`: such a file must never be overwritten.
KeyBlob LoadKeyFile(const QString &path, QString *unreadable = nullptr);

// True when the blob holds at least one byte; its content is not checked.
bool HasKey(const KeyBlob &blob);

enum class KeyFileAccess {
    Public,    // the usual mode of a new file, or the mode the target already had
    OwnerOnly, // 0600, whatever the target had
};

struct KeyFileToWrite {
    QString path;
    const KeyBlob &blob;
    KeyFileAccess access;
};

// Replaces each file through a temporary file in its own directory that is
// flushed to disk before it is renamed over the target, so a target is either
// its old content or the new one. All files are written first and renamed in
// the given order only when every write succeeded. On failure returns false
// and puts "Could not write the key file PATH: REASON" in `error`.
bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, QString *error = nullptr);

// One file, the same way.
bool SaveKeyFile(const QString &path, const KeyBlob &blob,
                 KeyFileAccess access = KeyFileAccess::Public, QString *error = nullptr);

// Generates a pair of the size in `sizeFlags` and writes it, the public file
// first, the private one owner-only. All or nothing: only when both files hold
// the new pair are the blobs handed back; otherwise `error` says what failed.
bool GenerateKeyFiles(const QString &publicPath, const QString &privatePath, std::uint32_t sizeFlags,
                      KeyBlob &publicKey, KeyBlob &privateKey, QString *error = nullptr);
