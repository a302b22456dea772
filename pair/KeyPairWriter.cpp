/*
 * Puts new key bytes into a pair's two files, or into the public file alone, without replacing
 * what the user has not agreed to lose. StoreNewKeyPair and StorePublicKeyFile both run through
 * StoreUnderLock: it reads the pair, decides, has any question answered, locks the directories,
 * reads and decides again, and then calls a write step that ends in Replace. GenerateKeyFiles
 * hands the first of them a generator, and RebuildPublicKeyFile hands the second a blob derived
 * from a private key. CheckNewKeyPair stops after the first decision and so takes no lock.
 */
#include "KeyPairWriter.h"

#include "AtomicReplace.h"
#include "Crypt_RSA.h"
#include "DirectoryLocks.h"
#include "DisplayPath.h"
#include "KeyEncodings.h"
#include "KeyFileReader.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace keys;
using base::DisplayPath;
using files::FileAccess;

namespace pair {

namespace {

using files::DirectoryKey;
using files::DirectoryLocks;
using files::Location;

constexpr std::string_view KeyFileNoun = "the key file ";

std::string DirectoryOf(const std::string &path) { return files::SplitPath(path).first; }

// `seen` is the latest read at hand, the one before the lock or the one under it, so that the
// front end shows what the files hold and not keys that were never written.
StoreResult Failed(std::string reason, const PairOnDisk &seen)
{
    return {GenerateResult::NotGenerated, std::move(reason), false, ShownPair(seen.files)};
}

// Locks the directories of a pair that was read, and reads it again under the
// lock through the same directories. Nothing, with `error` set, when the
// directories cannot be locked or moved meanwhile.
std::optional<PairOnDisk> LockPair(const PairOnDisk &before, DirectoryLocks &locks, std::string &error)
{
    // A directory error noted by the read ends the attempt here, public side first, before any
    // lock is tried.
    for (const auto &[at, file] : {std::pair{&before.publicAt, &before.files.publicFile},
                                   std::pair{&before.privateAt, &before.files.privateFile}}) {
        if (at->dirError != 0) {
            error = files::WriteError(file->path, files::DirectoryErrorText(at->dirError), KeyFileNoun);
            return std::nullopt;
        }
    }
    const std::string &publicPath = before.files.publicFile.path;
    const std::string &privatePath = before.files.privateFile.path;
    if (const files::LockOutcome outcome = locks.Lock({&before.publicAt, &before.privateAt});
        outcome != files::LockOutcome::Locked) {
        // Busy has its own text because trying again later helps there. With a/public.key and
        // a/private.key the message names "a" once; with b/private.key it says "a or b".
        if (outcome == files::LockOutcome::Busy)
            error = "Another program is writing key files in " + DisplayPath(DirectoryOf(publicPath))
                    + (DirectoryOf(publicPath) == DirectoryOf(privatePath)
                           ? std::string()
                           : " or " + DisplayPath(DirectoryOf(privatePath)))
                    + "; try again when it has finished";
        else
            error = "Could not lock the key files' directory: " + locks.reason();
        return std::nullopt;
    }
    // The first read may be stale by now. If a path leads to another directory than the one
    // locked, the lock does not cover the files about to be replaced, so the write is given up.
    PairOnDisk locked = ReadPair(publicPath, privatePath);
    if (DirectoryKey(locked.publicAt) != DirectoryKey(before.publicAt)
        || DirectoryKey(locked.privateAt) != DirectoryKey(before.privateAt)) {
        error = "The key files moved to another directory while they were locked; try again";
        return std::nullopt;
    }
    // Done only with the lock held and the directories confirmed, so that a writer holding the
    // same lock does not lose temporary files it is still using.
    files::RemoveStaleTempFiles(locked.publicAt);
    files::RemoveStaleTempFiles(locked.privateAt);
    return locked;
}

// The answer to the decision about the pair as first read: nothing when the
// write may go on, else why not.
std::optional<StoreResult> AskBefore(const WriteDecision &decision, const ConfirmReplacing &confirm,
                                     const PairOnDisk &before)
{
    switch (decision.verdict) {
    case WriteVerdict::Replace:
        return std::nullopt;
    case WriteVerdict::Refuse:
        return Failed(decision.reason, before);
    case WriteVerdict::Ask:
        break;
    }
    // Asked before anything is locked: nobody waits on a question.
    if (confirm && confirm(decision))
        return std::nullopt;
    // Reached when the answer was no or when `confirm` is an empty function, which counts as no
    // because calling it would throw.
    return StoreResult{GenerateResult::Declined, decision.reason, decision.lonePrivateKey, ShownPair(before.files)};
}

// Only the same answer, for the same bytes, counts under the lock.
base::Status StillAgreed(const WriteDecision &asked, const WriteDecision &now)
{
    // A refusal under the lock wins even over a question already answered with yes.
    if (now.verdict == WriteVerdict::Refuse)
        return base::Fail(now.reason);
    // Replace that has become Ask fails, since nobody was asked. Ask that has become Replace
    // passes: if the file was deleted meanwhile, nothing is left to lose.
    if (now.verdict == WriteVerdict::Ask
        && (asked.verdict != WriteVerdict::Ask || asked.path != now.path || asked.bytes != now.bytes))
        return base::Fail(DisplayPath(now.path) + " now holds something that was not asked about; nothing was replaced");
    return {};
}

// One write by `decide` into the pair: read, asked, locked, read and decided
// again, then `write` with the pair as read under the lock.
template <class Decide, class Write>
StoreResult StoreUnderLock(const std::string &publicPath, const std::string &privatePath, const Decide &decide,
                           const ConfirmReplacing &confirm, const Write &write)
{
    const PairOnDisk before = ReadPair(publicPath, privatePath);
    const WriteDecision asked = decide(before.files);
    if (std::optional<StoreResult> answer = AskBefore(asked, confirm, before))
        return std::move(*answer);
    // Declared here rather than inside LockPair, so that the lock lasts until `write` has
    // returned.
    DirectoryLocks locks;
    std::string error;
    std::optional<PairOnDisk> locked = LockPair(before, locks, error);
    if (!locked)
        return Failed(error, before);
    // The same `decide` judges the fresh read, so both decisions follow one rule and differ only
    // through what changed on disk.
    if (const base::Status agreed = StillAgreed(asked, decide(locked->files)); !agreed)
        return Failed(agreed.reason(), *locked);
    return write(*locked);
}

// Replaces the targets; on failure the pair as it now is, since a roll-back
// may not have put everything back.
StoreResult Replace(std::vector<files::Target> targets, const std::string &publicPath,
                    const std::string &privatePath, KeyPairFiles written)
{
    std::string warning;
    for (files::Target &target : targets) {
        target.warning = &warning;
        // Judged from the bytes about to be written, not from the slot they go to.
        target.privateKey = HoldsPrivateKey(ReadKeyContent(target.content).kind);
    }
    if (const base::Status replaced = files::ReplaceFiles(std::move(targets), KeyFileNoun); !replaced)
        return Failed(replaced.reason(), ReadPair(publicPath, privatePath));
    return {GenerateResult::Generated, {}, false, std::move(written), std::move(warning)};
}

} // namespace

ConfirmReplacing AnswerAlways(bool force)
{
    return [force](const WriteDecision &) { return force; };
}

std::optional<StoreResult> CheckNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                                           const ConfirmReplacing &confirm)
{
    // An empty result is no promise for later: StoreNewKeyPair reads and decides again, and asks
    // its own `confirm`.
    const PairOnDisk pair = ReadPair(publicPath, privatePath);
    return AskBefore(DecideNewPair(pair.files), confirm, pair);
}

base::Result<KeyBlob> EncryptPrivateKey(const KeyBlob &privateBlob, const SecretString &passphrase)
{
    const KeyContent content = ReadKeyContent(privateBlob);
    // The kind alone is not enough, because `content.key` is dereferenced below.
    if (content.kind != KeyKind::PrivateKey || !content.key)
        return base::Fail("the new private key blob is not sound");
    base::Result<SecretBytes> encoded =
        EncodeKey(*content.key, EncodeRequest{KeyEncoding::Pem, true, &passphrase, {}});
    if (!encoded)
        return base::Fail("cannot encrypt the private key: " + encoded.reason());
    return KeyBlob(std::move(*encoded));
}

StoreResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath, const MakeKeyPair &make,
                            const ConfirmReplacing &confirm, const SecretString *passphrase)
{
    return StoreUnderLock(publicPath, privatePath, DecideNewPair, confirm, [&](PairOnDisk &locked) {
        // Keys are made after consent and under the lock, so none are generated for a pair that
        // may not be written. The lock is held meanwhile, and another writer gets Busy. A failure
        // here leaves the files alone, as no target exists yet.
        base::Result<NewKeys> made = make();
        if (!made)
            return Failed(made.reason(), locked);
        NewKeys &keys = *made;
        // The blob stays in memory: only its encrypted form reaches a file.
        if (passphrase) {
            base::Result<KeyBlob> encrypted = EncryptPrivateKey(keys.privateKey, *passphrase);
            if (!encrypted)
                return Failed(encrypted.reason(), locked);
            // Replaced before the targets and `written` are built, so that the file and the pair
            // shown both get the encrypted form.
            keys.privateKey = std::move(*encrypted);
        }
        // Until both are in place one file is old: replace first the one whose
        // partner is missing or empty, so that a crash in between never leaves
        // two keys that look like a pair.
        const bool privateFirst = locked.files.publicFile.bytes.empty() && !locked.files.privateFile.bytes.empty();
        std::vector<files::Target> targets;
        // The last member points at the old bytes inside `locked`, which StoreUnderLock owns, so
        // it stays valid through Replace. `publicAt` is moved from and must not be used
        // afterwards.
        targets.push_back({publicPath, std::move(locked.publicAt), keys.publicKey, FileAccess::Usual,
                           &locked.files.publicFile.bytes});
        targets.push_back({privatePath, std::move(locked.privateAt), keys.privateKey, FileAccess::OwnerOnly,
                           &locked.files.privateFile.bytes});
        // With a lone private key the private file goes first: a crash then leaves the new private
        // key and no public key. In the other order it would leave a new public key beside the old
        // private key.
        if (privateFirst)
            std::swap(targets[0], targets[1]);
        KeyPairFiles written{keys.publicKey, keys.privateKey, KeyPairState::CompletePair, {}};
        return Replace(std::move(targets), publicPath, privatePath, std::move(written));
    });
}

StoreResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath, unsigned bits,
                             const ConfirmReplacing &confirm, const SecretString *passphrase)
{
    const auto generate = [bits]() -> base::Result<NewKeys> {
        base::Result<GeneratedPair> made = GenerateKeyPairOrReason(KeySizeFlagWord(bits));
        if (!made)
            return base::Fail("Could not generate a " + std::to_string(bits) + "-bit RSA key pair: " + made.reason());
        return NewKeys{std::move(made->publicKey), std::move(made->privateKey)};
    };
    return StoreNewKeyPair(publicPath, privatePath, generate, confirm, passphrase);
}

StoreResult StorePublicKeyFile(const std::string &publicPath, const std::string &privatePath,
                               const KeyBlob &publicBlob, const ConfirmReplacing &confirm)
{
    const KeyContent newKey = ReadKeyContent(publicBlob);
    // `newKey` is captured by reference; both calls of `decide` happen inside StoreUnderLock,
    // before this function returns.
    const auto decide = [&newKey](const PairFiles &pair) { return DecideNewPublicKey(pair, newKey); };
    return StoreUnderLock(publicPath, privatePath, decide, confirm, [&](PairOnDisk &locked) {
        std::vector<files::Target> targets;
        targets.push_back({publicPath, std::move(locked.publicAt), publicBlob, FileAccess::Usual,
                           &locked.files.publicFile.bytes});
        // The pair to show is put together in memory. Only `privateFile` may be moved out of
        // `locked` here, because the target above still points at the public file's old bytes.
        PairFiles after{KeyFileOf(publicPath, publicBlob), std::move(locked.files.privateFile)};
        // KeyFileOf leaves the identity to its caller, so the one read under the lock is carried
        // over.
        after.publicFile.identity = locked.files.publicFile.identity;
        return Replace(std::move(targets), publicPath, privatePath, ShownPair(after));
    });
}

StoreResult RebuildPublicKeyFile(const KeyFile &privateFile, const std::string &publicPath,
                                 const ConfirmReplacing &confirm)
{
    // A file that cannot be read is not said to hold nothing.
    if (!privateFile.unreadable.empty())
        return {GenerateResult::NotGenerated,
                "cannot read the private key file " + privateFile.shown + ": " + privateFile.unreadable, false, {}};
    // Three cases get three texts: other content is described, a file of 0 bytes is called empty,
    // and a missing file is said not to exist.
    if (privateFile.content.kind != KeyKind::PrivateKey)
        return {GenerateResult::NotGenerated,
                privateFile.shown
                    + (privateFile.content.kind != KeyKind::Nothing
                           ? " holds " + DescribeContent(privateFile.content) + ", not a sound private key"
                       : privateFile.identity.exists ? " is empty: it holds no private key"
                                                     : " does not exist: there is no private key"),
                false,
                {}};
    const std::optional<KeyBlob> publicBlob = PublicKeyBlobOf(privateFile.bytes);
    if (!publicBlob)
        return {GenerateResult::NotGenerated, "OpenSSL could not write the public key of " + privateFile.shown, false, {}};
    // The private path goes along, so the decision compares the new public key with the private
    // file as it is then. If that file was exchanged since `privateFile` was read, the write is
    // refused.
    return StorePublicKeyFile(publicPath, privateFile.path, *publicBlob, confirm);
}

} // namespace pair
