#pragma once

// The rules that keep a key from being lost: what the two key files make as a
// pair, and the one decision, for every write of both front ends, whether a
// file may be replaced silently, only when the user agrees, or never.

#include "KeyContent.h"
#include "SafePath.h"

#include <optional>
#include <string>
#include <vector>

// One key file as read once: where it is, its bytes and what they hold.
struct KeyFileOnDisk {
    files::LoadedFile file;
    keys::KeyContent content;
};

KeyFileOnDisk ReadKeyFileOnDisk(const std::string &path);

struct PairOnDisk {
    std::string publicPath;
    std::string privatePath;
    KeyFileOnDisk publicFile;
    KeyFileOnDisk privateFile;
};

PairOnDisk ReadPairOnDisk(const std::string &publicPath, const std::string &privatePath);

// The two key files as a pair, as the window and the commands show it.
enum class KeyPairState {
    NoPair,         // at least one key missing (or an empty file): a pair may be made
    LonePrivateKey, // a sound private key, and nothing in the public slot
    CompletePair,   // both files hold something, and no check finds them wrong
    Mismatched,     // two sound keys that are not the two halves of one key: never replaced, never used
    Damaged,        // both files hold something and one is a damaged key blob, or a sound private key has no
                    // public key blob beside it: never replaced, never used
    Blocked,        // a file that cannot be used or must not be replaced; `problem` says which and why
};

struct KeyPairView {
    KeyPairState state = KeyPairState::NoPair;
    // For Blocked, Mismatched and Damaged: one sentence without a final full
    // stop, naming the file(s) as given.
    std::string problem;
};

KeyPairView ViewOfPair(const PairOnDisk &pair);

enum class WriteVerdict {
    Replace, // nothing can be lost
    Ask,     // something may be lost: only with the user's consent (the window asks, the CLI wants --force)
    Refuse,  // never, whatever the user says
};

struct WriteDecision {
    WriteVerdict verdict = WriteVerdict::Replace;
    // Refuse: the sentence, without a final full stop. Ask: what is at stake,
    // e.g. "private.key holds a PEM private key".
    std::string reason;
    // Ask: the file in question, as given, and its bytes, which must still be
    // there when the write happens.
    std::string path;
    keys::KeyBlob bytes;
    // Ask: a sound private key whose public file is missing; it can be kept by
    // rebuilding the public key instead.
    bool lonePrivateKey = false;
};

// Which file a write replaces.
enum class WriteSlot { PublicKey, PrivateKey, Output };

// The one rule for a file that a write would replace: `target` is that file,
// `partner` the other file of the pair for the two key slots.
WriteDecision DecideReplace(WriteSlot slot, const std::string &path, const KeyFileOnDisk &target,
                            const KeyFileOnDisk *partner);

// A new pair over both files: refused for one file under two names, then
// DecideReplace for each slot.
WriteDecision DecideNewPair(const PairOnDisk &pair);

// A new public key alone: DecideReplace for the public slot, and refused when
// it would not be the public half of a private key already there.
WriteDecision DecideNewPublicKey(const PairOnDisk &pair, const keys::KeyBlob &newPublic);

// A file that a command reads and must never write over, and what to call it.
struct ProtectedFile {
    std::string path;
    std::string role; // "the private key file", "the input"
};

// An output file: refused when it is one of `protectedFiles` (by device and
// inode through the link-safe walk, at any path length), or holds a private
// key of any kind; replaced otherwise.
WriteDecision DecideOutput(const std::string &out, const files::Location &outLocation, const KeyFileOnDisk &target,
                           const std::vector<ProtectedFile> &protectedFiles);
