#include "AtomicReplace.h"

#include "DisplayPath.h"
#include "detail/FilePort.h"

#include <algorithm>
#include <array>

namespace files {

namespace detail {

namespace {

constexpr std::string_view TempSuffix = ".tmp";
constexpr std::size_t TempRandomLength = 8;

} // namespace

std::string RandomTempName()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, TempRandomLength> random{};
    if (!FillRandom(random))
        random.fill(0); // an exclusive create still keeps us off other files; the retry loop finds a free name
    std::string name(TempPrefix);
    for (const unsigned char byte : random)
        name += alphabet[byte % (sizeof alphabet - 1)];
    name += TempSuffix;
    return name;
}

bool IsOurTempName(std::string_view name)
{
    if (name.size() != TempPrefix.size() + TempRandomLength + TempSuffix.size() || !name.starts_with(TempPrefix)
        || !name.ends_with(TempSuffix))
        return false;
    const auto random = name.substr(TempPrefix.size(), TempRandomLength);
    return std::all_of(random.begin(), random.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

} // namespace detail

std::string WriteError(const std::string &path, const std::string &reason, std::string_view noun)
{
    return "Could not write " + std::string(noun) + base::DisplayPath(path) + ": " + reason;
}

Replacement::Replacement(std::vector<Target> targets, std::string_view noun)
    : ownPort_(std::make_unique<detail::SystemPort>()), port_(*ownPort_), targets_(std::move(targets)), noun_(noun),
      oldBytes_(targets_.size())
{
}

Replacement::Replacement(std::vector<Target> targets, std::string_view noun, const detail::FilePort &port)
    : port_(port), targets_(std::move(targets)), noun_(noun), oldBytes_(targets_.size())
{
}

Replacement::~Replacement() = default;

// Only a secret is refused for the modes it would get.
std::string Replacement::ModesLostReason(const Target &target, const detail::StagedFile &file) const
{
    const std::string at = "the file system at " + port_.Place(target);
    const std::string what = target.privateKey ? "the private key" : "what it holds";
    // NFS's root_squash, a FAT mount's uid=: the file is someone else's.
    if (file.Exposed() == detail::Exposure::AnotherOwner)
        return at + " gives new files to another owner, so " + what + " would be readable by that user";
    return at + " keeps no " + std::string(port_.Protection()) + ", so " + what + " would be readable by other users";
}

base::Status Replacement::Check()
{
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const Location &at = targets_[i].location;
        std::string reason;
        if (!at.problem.empty())
            reason = at.problem;
        else if (at.dirError != 0)
            reason = DirectoryErrorText(at.dirError);
        else if (at.exists && !IsRegularFile(at))
            reason = "not a regular file"; // never rename over a directory, FIFO or device
        else if (at.exists && targets_[i].held)
            oldBytes_[i] = *targets_[i].held;
        else if (at.exists && port_.Read(at, oldBytes_[i], reason) == ReadOutcome::Retry)
            reason = "changed while it was read";
        if (!reason.empty())
            return base::Fail(WriteError(targets_[i].path, reason, noun_));
    }
    return {};
}

base::Status Replacement::Stage()
{
    pending_.resize(targets_.size());
    restores_.resize(targets_.size());
    // Secrets first: where the file system keeps no modes, the private key's
    // refusal is the one to name.
    std::vector<std::size_t> order(targets_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return targets_[i].access == FileAccess::OwnerOnly; });
    for (const std::size_t i : order) {
        const Target &target = targets_[i];
        pending_[i] = port_.StageBeside(target.location);
        const bool secret = target.access == FileAccess::OwnerOnly;
        if (const base::Status written = pending_[i]->Write(target.content, target.access,
                                                            detail::Staging::NewContent, secret);
            !written)
            return base::Fail(WriteError(
                target.path, pending_[i]->Exposed() ? ModesLostReason(target, *pending_[i]) : written.reason(), noun_));
        if (pending_[i]->WritableByOthers() && target.warning)
            *target.warning = "the file system at " + port_.Place(target) + " keeps no "
                              + std::string(port_.Protection()) + ", so other users can change "
                              + base::DisplayPath(target.path);
        // A replaced target may have to be put back; its old content is
        // written now, while nothing has been replaced, so that putting it back
        // needs no space. As it was, except that a private key's bytes stay owner-only.
        if (target.location.exists) {
            restores_[i] = port_.StageBeside(target.location);
            const bool oldSecret = secret && !oldBytes_[i].empty();
            if (const base::Status written = restores_[i]->Write(oldBytes_[i], target.access,
                                                                 detail::Staging::OldContent, oldSecret);
                !written)
                return base::Fail(WriteError(target.path,
                                             restores_[i]->Exposed() ? ModesLostReason(target, *restores_[i])
                                                                     : written.reason(),
                                             noun_));
        }
    }
    return {};
}

base::Status Replacement::Commit()
{
    std::size_t committed = 0;
    std::string failedPath;
    std::string reason;
    for (; committed < targets_.size(); ++committed) {
        const Location &at = targets_[committed].location;
        const FileKey checked = EntryKey(at);
        if (const base::Status placed = pending_[committed]->PutInPlace(at.exists ? &checked : nullptr); !placed) {
            failedPath = targets_[committed].path;
            reason = placed.reason();
            break;
        }
    }
    // Two names that lead to one file unseen (two views of one directory, a
    // file system that folds case) show here: one target is no longer ours.
    for (std::size_t i = 0; committed == targets_.size() && i < targets_.size(); ++i) {
        if (!pending_[i]->IsInPlace()) {
            failedPath = targets_[i].path;
            reason = "another of the files written replaced it: two names for one file";
            break;
        }
    }
    if (!reason.empty() || committed < targets_.size())
        return base::Fail(WriteError(failedPath, reason, noun_) + RollBack(committed));
    if (const base::Status synced = SyncDirectories(); !synced)
        return base::Fail(synced.reason() + RollBack(committed));
    return {};
}

// Puts back what was already replaced, newest first; a target that someone
// else has written since is theirs and stays. Says what could not be put back.
std::string Replacement::RollBack(std::size_t committed)
{
    std::string failure;
    for (std::size_t i = committed; i-- > 0;) {
        if (!pending_[i]->IsInPlace())
            continue;
        std::string why;
        bool restored = true;
        if (targets_[i].location.exists) {
            restores_[i]->Flush();
            pending_[i]->LetGo();
            const FileKey written = pending_[i]->Identity();
            const base::Status put = restores_[i]->PutInPlace(&written);
            restored = put.ok();
            if (!put)
                why = put.reason();
        } else {
            restored = pending_[i]->Withdraw();
        }
        if (!restored)
            failure += "; " + base::DisplayPath(targets_[i].path) + " could not be put back"
                       + (why.empty() ? std::string() : ": " + why);
    }
    (void)SyncDirectories();
    return failure;
}

// Flushes each distinct directory once, so the renames survive a crash.
base::Status Replacement::SyncDirectories() const
{
    std::vector<FileKey> done;
    for (const Target &target : targets_) {
        const FileKey dir = DirectoryKey(target.location);
        if (std::find(done.begin(), done.end(), dir) != done.end())
            continue;
        if (const base::Status synced = port_.SyncDirectory(target.location); !synced)
            return base::Fail(WriteError(target.path, synced.reason(), noun_));
        done.push_back(dir);
    }
    return {};
}

base::Status ReplaceFiles(std::vector<Target> targets, std::string_view noun)
{
    Replacement replacement(std::move(targets), noun);
    if (base::Status checked = replacement.Check(); !checked)
        return checked;
    if (base::Status staged = replacement.Stage(); !staged)
        return staged;
    return replacement.Commit();
}

} // namespace files
