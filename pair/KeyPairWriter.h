#pragma once

// Writing new keys into the two key files: the pair's directories locked, the
// files read again under the lock, the one rule of KeyPairRules asked, and
// everything replaced all or nothing.

#include "KeyBlob.h"
#include "KeyPairRules.h"
#include "Result.h"
#include "SecretMemory.h"

#include <functional>
#include <string>

namespace pair {

enum class GenerateResult {
    Generated,
    Declined,     // the file in question may not be replaced without consent, and there was none: nothing changed
    NotGenerated, // refused or failed; `reason` says why and nothing on disk changed
};

// What a write did, and the pair a front end shows afterwards: the new keys
// when they were written, else the files as this write last read them.
struct StoreResult {
    GenerateResult result = GenerateResult::NotGenerated;
    std::string reason;          // Declined and NotGenerated: one sentence, without a final full stop
    bool lonePrivateKey = false; // Declined: what was asked about is a private key without its public key
    KeyPairFiles pair;
    // Generated: what the writer says of a public key file that others can
    // change (a file system that keeps no modes); empty otherwise.
    std::string warning = {};

    bool Written() const { return result == GenerateResult::Generated; }
};

// Asked, before anything is locked or written, whether the file named in the
// decision may be replaced (WriteVerdict::Ask).
using ConfirmReplacing = std::function<bool(const WriteDecision &question)>;

// The answer of a front end that does not ask, such as the command line's
// --force: yes when `force`, no otherwise.
ConfirmReplacing AnswerAlways(bool force);

struct NewKeys {
    keys::KeyBlob publicKey;
    keys::KeyBlob privateKey;
};

// Makes the new pair once the files are locked and checked.
using MakeKeyPair = std::function<base::Result<NewKeys>()>;

// Writes a new pair from `make` into the two files, by DecideNewPair, before
// the lock and again under it. Never waits for another program's lock. A file
// that needs consent is replaced only when `confirm` says so and it still
// holds the bytes that were asked about. With `passphrase`, the private key
// file gets the private key only as EncryptPrivateKey writes it, and the
// public key file the public key blob.
StoreResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath, const MakeKeyPair &make,
                            const ConfirmReplacing &confirm, const keys::SecretString *passphrase = nullptr);

// StoreNewKeyPair with a freshly generated pair of `bits` bits.
StoreResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath, unsigned bits,
                             const ConfirmReplacing &confirm, const keys::SecretString *passphrase = nullptr);

// The private key blob as a private key file kept encrypted holds it:
// PKCS#8 in PEM, PBES2 with AES-256-CBC and PBKDF2-HMAC-SHA256, as `export
// --passout` writes it. Made in memory; or why not.
base::Result<keys::KeyBlob> EncryptPrivateKey(const keys::KeyBlob &privateBlob, const keys::SecretString &passphrase);

// What StoreNewKeyPair would answer before it makes anything, without
// writing: a refusal or a declined question; nothing when it would go on.
std::optional<StoreResult> CheckNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                                           const ConfirmReplacing &confirm);

// Writes `publicBlob` into the public file alone, by DecideNewPublicKey;
// locked and written like a pair.
StoreResult StorePublicKeyFile(const std::string &publicPath, const std::string &privatePath,
                               const keys::KeyBlob &publicBlob, const ConfirmReplacing &confirm);

// Writes the public key of the sound private key in `privateFile` (as read
// by ReadKeyFileAt) to `publicPath`, by DecideNewPublicKey, which checks again
// under the lock that it is the private key's: a damaged public file beside
// it is replaced only when `confirm` says so.
StoreResult RebuildPublicKeyFile(const KeyFile &privateFile, const std::string &publicPath,
                                 const ConfirmReplacing &confirm);

} // namespace pair
