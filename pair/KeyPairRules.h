#pragma once

// The rules that keep a key from being lost: what the two key files make as a
// pair, and the one decision, for every write of both front ends, whether a
// file may be replaced silently, only when the user agrees, or never.
//
// The rules are pure: they judge key files already read (KeyFile values) and
// open nothing themselves, so that what was judged is what gets written.

#include "KeyBlob.h"
#include "KeyContent.h"

#include <cstdint>
#include <string>

namespace pair {

// Which file a path leads to, as plain values.
struct FileIdentity {
    bool located = false; // the walk reached the file's directory and found nothing wrong on the way
    bool exists = false;
    std::uint64_t device = 0; // the file, when it exists
    std::uint64_t inode = 0;
    std::uint64_t dirDevice = 0; // where it is, or would be
    std::uint64_t dirInode = 0;
    std::string name;
};

// Two located paths name one file: the same inode, or for a file that does
// not exist yet, the same name in the same directory.
bool SameFile(const FileIdentity &a, const FileIdentity &b);

// One key file as read once: what the rules know of it.
struct KeyFile {
    std::string path;  // as given: bytes, not necessarily UTF-8
    std::string shown; // the path as a person reads it in a message
    FileIdentity identity;
    unsigned mode = 0;       // its permission bits, when it exists
    std::string unreadable;  // why a file that is there cannot be used; empty otherwise
    keys::KeyBlob bytes;           // empty for a missing or 0-byte file
    keys::KeyContent content;      // what the bytes hold
    // A private key kept encrypted (PKCS#8), as export --passout writes it:
    // a private key, whose key cannot be read without its passphrase.
    bool encryptedPrivateKey = false;

    // Missing or 0 bytes: nothing to lose.
    bool Empty() const { return unreadable.empty() && bytes.empty(); }
};

// A key file from bytes already at hand; `identity` and `mode` are the caller's.
KeyFile KeyFileOf(std::string path, keys::KeyBlob bytes, std::string unreadable = {});

struct PairFiles {
    KeyFile publicFile;
    KeyFile privateFile;
};

// The two key files as a pair, as the window and the commands show it.
enum class KeyPairState {
    NoPair,         // at least one key missing (or an empty file): a pair may be made
    LonePrivateKey, // a sound private key, and nothing in the public slot
    CompletePair,   // both files hold something, and no check finds them wrong (see privateEncrypted)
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
    // CompletePair: a public key blob beside an encrypted private key, which
    // cannot be checked against it without the passphrase.
    bool privateEncrypted = false;
};

KeyPairView ViewOfPair(const PairFiles &pair);

// A state in which neither key is handed out.
bool Unusable(KeyPairState state);

// The pair as a front end shows it.
struct KeyPairFiles {
    keys::KeyBlob publicKey; // both empty when Blocked: nothing of such files is shown
    keys::KeyBlob privateKey;
    KeyPairState state = KeyPairState::NoPair;
    std::string problem; // see KeyPairView
    bool privateEncrypted = false; // see KeyPairView; `privateKey` holds the encrypted file's bytes
};

KeyPairFiles ShownPair(const PairFiles &pair);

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
WriteDecision DecideReplace(WriteSlot slot, const KeyFile &target, const KeyFile *partner);

// A new pair over both files: refused for one file under two names, then
// DecideReplace for each slot.
WriteDecision DecideNewPair(const PairFiles &pair);

// A new public key alone: DecideReplace for the public slot, and refused when
// it would not be the public half of a private key already there.
WriteDecision DecideNewPublicKey(const PairFiles &pair, const keys::KeyContent &newPublic);

// A file that a command reads and must never write over, and what to call it.
struct ProtectedFile {
    std::string path;
    std::string role; // "the private key file", "the input"
};

// An output file: refused when it is the protected file `sameAs` (found by
// the caller's walk of both paths), or holds a key blob or a private key of
// any kind; replaced otherwise.
WriteDecision DecideOutput(const KeyFile &target, const ProtectedFile *sameAs);

} // namespace pair
