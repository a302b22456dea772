#pragma once

// Writing new keys into the two key files: the pair's directories locked, the
// files read again under the lock, the one rule of KeyPairRules asked, and
// everything replaced all or nothing.

#include "KeyBlob.h"
#include "KeyPairRules.h"

#include <cstdint>
#include <functional>
#include <string>

enum class GenerateResult {
    Generated,
    Declined,     // the file in question may not be replaced without consent, and there was none: nothing changed
    NotGenerated, // refused or failed; `error` says why and nothing on disk changed
};

// Asked, before anything is locked or written, whether the file named in the
// decision may be replaced (WriteVerdict::Ask).
using ConfirmReplacing = std::function<bool(const WriteDecision &question)>;

// Makes the new pair once the files are locked and checked.
using MakeKeyPair = std::function<bool(keys::KeyBlob &publicKey, keys::KeyBlob &privateKey, std::string *error)>;

// Writes a new pair from `make` into the two files, by DecideNewPair, before
// the lock and again under it. Never waits for another program's lock. A file
// that needs consent is replaced only when `confirm` says so and it still
// holds the bytes that were asked about. On Declined, `error` says what the
// file holds. Only when both files hold the new pair are the blobs handed back.
GenerateResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                               const MakeKeyPair &make, const ConfirmReplacing &confirm, keys::KeyBlob &publicKey,
                               keys::KeyBlob &privateKey, std::string *error = nullptr);

// StoreNewKeyPair with a freshly generated pair of the size in `sizeFlags`.
GenerateResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath,
                                std::uint32_t sizeFlags, const ConfirmReplacing &confirm, keys::KeyBlob &publicKey,
                                keys::KeyBlob &privateKey, std::string *error = nullptr);

// Writes `publicBlob` into the public file alone, by DecideNewPublicKey;
// locked and written like a pair.
GenerateResult StorePublicKeyFile(const std::string &publicPath, const std::string &privatePath,
                                  const keys::KeyBlob &publicBlob, const ConfirmReplacing &confirm,
                                  std::string *error = nullptr);

// Writes the public key of the sound private key in `privatePath` to
// `publicPath`, by DecideNewPublicKey: a damaged public file beside it is
// replaced only when `confirm` says so.
GenerateResult RebuildPublicKeyFile(const std::string &privatePath, const std::string &publicPath,
                                    const ConfirmReplacing &confirm, std::string *error = nullptr);
