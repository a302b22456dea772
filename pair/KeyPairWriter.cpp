#include "KeyPairWriter.h"

#include "AtomicReplace.h"
#include "Crypt_RSA.h"
#include "DisplayPath.h"
#include "ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <vector>

using namespace keys;
using base::DisplayPath;
using base::SetReason;
using files::FileAccess;

namespace {

using files::ErrnoText;
using files::Fd;
using files::Location;
using files::SameInode;

constexpr std::string_view KeyFileNoun = "the key file ";

// Exclusive locks on the directories of a pair, taken in a fixed order and
// never waited for; released when this goes away.
class DirectoryLocks {
public:
    bool Lock(const std::vector<const Location *> &locations)
    {
        std::vector<const Location *> dirs;
        for (const Location *location : locations) {
            const auto same = [&](const Location *d) { return SameInode(d->dirStat, location->dirStat); };
            if (!std::any_of(dirs.begin(), dirs.end(), same))
                dirs.push_back(location);
        }
        std::sort(dirs.begin(), dirs.end(), [](const Location *a, const Location *b) {
            return std::pair(a->dirStat.st_dev, a->dirStat.st_ino) < std::pair(b->dirStat.st_dev, b->dirStat.st_ino);
        });
        for (const Location *location : dirs) {
            // A descriptor of its own: a flock belongs to one open file.
            Fd fd(::openat(location->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) {
                busyError_ = errno;
                return false;
            }
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                // NFS emulates flock with byte-range locks, which a directory
                // opened for reading cannot take: there the pair goes on
                // unlocked, guarded only by the checks around the renames.
                if (errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                    continue;
                busyError_ = errno;
                return false;
            }
            locks_.push_back(std::move(fd));
        }
        return true;
    }
    int error() const { return busyError_; }

private:
    std::vector<Fd> locks_;
    int busyError_ = 0;
};


std::string DirectoryOf(const std::string &path) { return files::SplitPath(path).first; }

// Locks the directories of a pair that was read, and reads it again under the
// lock through the same directories. Nothing, with `error` set, when the
// directories cannot be locked or moved meanwhile.
std::optional<PairOnDisk> LockPair(const PairOnDisk &before, DirectoryLocks &locks, std::string *error)
{
    const std::string &publicPath = before.publicPath;
    const std::string &privatePath = before.privatePath;
    for (const auto *file : {&before.publicFile, &before.privateFile}) {
        const Location &at = file->file.location;
        if (at.dirError != 0) {
            SetReason(error, files::WriteError(file == &before.publicFile ? publicPath : privatePath,
                                                  ErrnoText(at.dirError), KeyFileNoun));
            return std::nullopt;
        }
    }
    if (!locks.Lock({&before.publicFile.file.location, &before.privateFile.file.location})) {
        if (locks.error() == EWOULDBLOCK)
            SetReason(error, "Another program is writing key files in " + DisplayPath(DirectoryOf(publicPath))
                                 + (DirectoryOf(publicPath) == DirectoryOf(privatePath)
                                        ? std::string()
                                        : " or " + DisplayPath(DirectoryOf(privatePath)))
                                 + "; try again when it has finished");
        else
            SetReason(error, "Could not lock the key files' directory: " + ErrnoText(locks.error()));
        return std::nullopt;
    }
    PairOnDisk locked = ReadPairOnDisk(publicPath, privatePath);
    if (!SameInode(locked.publicFile.file.location.dirStat, before.publicFile.file.location.dirStat)
        || !SameInode(locked.privateFile.file.location.dirStat, before.privateFile.file.location.dirStat)) {
        SetReason(error, "The key files moved to another directory while they were locked; try again");
        return std::nullopt;
    }
    files::RemoveStaleTempFiles(locked.publicFile.file.location.dir.get());
    files::RemoveStaleTempFiles(locked.privateFile.file.location.dir.get());
    return locked;
}

enum class Consent { Given, Declined, Refused };

// Asks `decide` of the pair before the lock, and again of the pair under it:
// only the same answer, for the same bytes, counts.
Consent AskBefore(const WriteDecision &decision, const ConfirmReplacing &confirm, std::string *error)
{
    switch (decision.verdict) {
    case WriteVerdict::Replace:
        return Consent::Given;
    case WriteVerdict::Refuse:
        SetReason(error, decision.reason);
        return Consent::Refused;
    case WriteVerdict::Ask:
        break;
    }
    // Asked before anything is locked: nobody waits on a question.
    if (confirm && confirm(decision))
        return Consent::Given;
    SetReason(error, decision.reason);
    return Consent::Declined;
}

bool StillAgreed(const WriteDecision &asked, const WriteDecision &now, std::string *error)
{
    if (now.verdict == WriteVerdict::Refuse) {
        SetReason(error, now.reason);
        return false;
    }
    if (now.verdict == WriteVerdict::Ask
        && (asked.verdict != WriteVerdict::Ask || asked.path != now.path || asked.bytes != now.bytes)) {
        SetReason(error, DisplayPath(now.path) + " now holds something that was not asked about; nothing was replaced");
        return false;
    }
    return true;
}

files::Target TargetFor(KeyFileOnDisk &file, const std::string &path, const KeyBlob &content, FileAccess access)
{
    return {path, std::move(file.file.location), content, access};
}

} // namespace

GenerateResult StoreNewKeyPair(const std::string &publicPath, const std::string &privatePath,
                               const MakeKeyPair &make, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                               KeyBlob &privateKey, std::string *error)
{
    const PairOnDisk before = ReadPairOnDisk(publicPath, privatePath);
    const WriteDecision asked = DecideNewPair(before);
    const Consent consent = AskBefore(asked, confirm, error);
    if (consent != Consent::Given)
        return consent == Consent::Declined ? GenerateResult::Declined : GenerateResult::NotGenerated;

    DirectoryLocks locks;
    std::optional<PairOnDisk> locked = LockPair(before, locks, error);
    if (!locked || !StillAgreed(asked, DecideNewPair(*locked), error))
        return GenerateResult::NotGenerated;

    KeyBlob newPublic;
    KeyBlob newPrivate;
    if (!make(newPublic, newPrivate, error))
        return GenerateResult::NotGenerated;

    // Until both are in place one file is old: replace first the one whose
    // partner is missing or empty, so that a crash in between never leaves two
    // keys that look like a pair.
    const bool privateFirst = locked->publicFile.file.blob.empty() && !locked->privateFile.file.blob.empty();
    std::vector<files::Target> targets;
    targets.push_back(TargetFor(locked->publicFile, publicPath, newPublic, FileAccess::Usual));
    targets.push_back(TargetFor(locked->privateFile, privatePath, newPrivate, FileAccess::OwnerOnly));
    if (privateFirst)
        std::swap(targets[0], targets[1]);
    if (const base::Status replaced = files::ReplaceFiles(std::move(targets), KeyFileNoun); !replaced) {
        SetReason(error, replaced.reason());
        return GenerateResult::NotGenerated;
    }
    publicKey = std::move(newPublic);
    privateKey = std::move(newPrivate);
    return GenerateResult::Generated;
}

GenerateResult GenerateKeyFiles(const std::string &publicPath, const std::string &privatePath,
                                std::uint32_t sizeFlags, const ConfirmReplacing &confirm, KeyBlob &publicKey,
                                KeyBlob &privateKey, std::string *error)
{
    const auto generate = [sizeFlags](KeyBlob &newPublic, KeyBlob &newPrivate, std::string *why) {
        if (GenerateKeyPair(newPrivate, newPublic, sizeFlags))
            return true;
        SetReason(why, "Could not generate a " + std::to_string(KeyBitsFromFlagWord(sizeFlags)) + "-bit RSA key pair");
        return false;
    };
    return StoreNewKeyPair(publicPath, privatePath, generate, confirm, publicKey, privateKey, error);
}

GenerateResult StorePublicKeyFile(const std::string &publicPath, const std::string &privatePath,
                                  const KeyBlob &publicBlob, const ConfirmReplacing &confirm, std::string *error)
{
    const PairOnDisk before = ReadPairOnDisk(publicPath, privatePath);
    const WriteDecision asked = DecideNewPublicKey(before, publicBlob);
    const Consent consent = AskBefore(asked, confirm, error);
    if (consent != Consent::Given)
        return consent == Consent::Declined ? GenerateResult::Declined : GenerateResult::NotGenerated;
    DirectoryLocks locks;
    std::optional<PairOnDisk> locked = LockPair(before, locks, error);
    if (!locked || !StillAgreed(asked, DecideNewPublicKey(*locked, publicBlob), error))
        return GenerateResult::NotGenerated;
    std::vector<files::Target> targets;
    targets.push_back(TargetFor(locked->publicFile, publicPath, publicBlob, FileAccess::Usual));
    if (const base::Status replaced = files::ReplaceFiles(std::move(targets), KeyFileNoun); !replaced) {
        SetReason(error, replaced.reason());
        return GenerateResult::NotGenerated;
    }
    return GenerateResult::Generated;
}

GenerateResult RebuildPublicKeyFile(const std::string &privatePath, const std::string &publicPath,
                                    const ConfirmReplacing &confirm, std::string *error)
{
    const KeyFileOnDisk privateFile = ReadKeyFileOnDisk(privatePath);
    // A file that cannot be read is not said to hold nothing.
    if (!privateFile.file.unreadable.empty()) {
        SetReason(error, "cannot read the private key file " + DisplayPath(privatePath) + ": "
                             + privateFile.file.unreadable);
        return GenerateResult::NotGenerated;
    }
    if (privateFile.content.kind != KeyKind::PrivateKey) {
        SetReason(error, DisplayPath(privatePath)
                             + (privateFile.content.kind != KeyKind::Nothing
                                    ? " holds " + DescribeContent(privateFile.content) + ", not a sound private key"
                                : privateFile.file.location.exists ? " is empty: it holds no private key"
                                                                   : " does not exist: there is no private key"));
        return GenerateResult::NotGenerated;
    }
    const std::optional<KeyBlob> publicBlob = PublicKeyBlobOf(privateFile.file.blob);
    if (!publicBlob) {
        SetReason(error, "OpenSSL could not write the public key of " + DisplayPath(privatePath));
        return GenerateResult::NotGenerated;
    }
    return StorePublicKeyFile(publicPath, privatePath, *publicBlob, confirm, error);
}
