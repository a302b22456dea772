#include "KeyFiles.h"

#include "DisplayPath.h"
#include "KeyFileReader.h"
#include "StandardStreams.h"

using namespace keys;
using base::DisplayPath;
using files::FileAccess;

namespace pair {

namespace {

// The protected file that the output at `out` is, by device and inode through
// the link-safe walk, at any path length; nothing when it is none of them.
const ProtectedFile *ProtectedFileAt(const FileIdentity &out, const std::vector<ProtectedFile> &protectedFiles)
{
    for (const ProtectedFile &file : protectedFiles) {
        if (file.path.empty() || file.path == "-")
            continue;
        if (SameFile(out, IdentityOf(files::Locate(file.path))))
            return &file;
    }
    return nullptr;
}

} // namespace

KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable)
{
    files::LoadedFile file = files::LoadFile(path);
    if (!file.unreadable.empty() && unreadable)
        *unreadable = file.unreadable;
    return std::move(file.blob);
}

bool HasKey(const KeyBlob &blob) { return !blob.empty(); }

KeyFile ReadKeyFileAt(const std::string &path) { return ReadKeyFile(path).file; }

PairFiles ReadKeyPair(const std::string &publicPath, const std::string &privatePath)
{
    return ReadPair(publicPath, privatePath).files;
}

KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath)
{
    return ShownPair(ReadKeyPair(publicPath, privatePath));
}

LoadedKey LoadKey(const std::string &path, KeyWanted wanted) { return KeyOfKind(ReadKeyFileAt(path), wanted); }

LoadedKey KeyOfKind(KeyFile file, KeyWanted wanted)
{
    LoadedKey key{std::move(file), KeyRefusal::None};
    const KeyKind kind = key.file.content.kind;
    if (!key.file.unreadable.empty())
        key.refusal = KeyRefusal::Unreadable;
    else if (key.file.bytes.empty())
        key.refusal = KeyRefusal::Missing;
    else if (kind != (wanted == KeyWanted::PublicBlob ? KeyKind::PublicKey : KeyKind::PrivateKey)) {
        key.refusal = KeyRefusal::OtherContent;
    }
    return key;
}

base::Status SaveOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, FileAccess access,
                            const std::vector<ProtectedFile> &protectedFiles, std::string *warning)
{
    // Judged and written through one walk of the path: what was judged is what is replaced.
    files::Location location = files::Locate(path);
    KeyBlob old;
    std::string unreadable;
    if (files::IsRegularFile(location)
        && files::ReadLocation(location, old, unreadable) == files::ReadOutcome::Retry)
        unreadable = "changed while it was read";
    KeyFile target = KeyFileOf(path, std::move(old), std::move(unreadable));
    target.identity = IdentityOf(location);
    const WriteDecision decision = DecideOutput(target, ProtectedFileAt(target.identity, protectedFiles));
    if (decision.verdict != WriteVerdict::Replace)
        return base::Fail(decision.reason);
    // What a kill during an earlier write here left behind.
    files::RemoveStaleTempFiles(location);
    std::vector<files::Target> targets;
    targets.push_back({path, std::move(location), bytes, access, nullptr, warning,
                       HoldsPrivateKey(ReadKeyContent(bytes).kind)});
    return files::ReplaceFiles(std::move(targets), "");
}

base::Status CheckNotProtected(const std::string &path, const std::string &name,
                               const std::vector<ProtectedFile> &protectedFiles)
{
    if (const ProtectedFile *kept = ProtectedFileAt(IdentityOf(files::Locate(path)), protectedFiles))
        return base::Fail(name + " " + DisplayPath(path) + " is " + kept->role + " " + DisplayPath(kept->path)
                          + "; not writing over it");
    return {};
}

base::Status CheckDescriptor(int fd, const std::string &name, const std::vector<ProtectedFile> &protectedFiles)
{
    const std::optional<files::FileKey> file = files::RegularFileOn(fd);
    if (!file)
        return {}; // a terminal, a pipe, a socket: nothing of ours to lose
    FileIdentity open;
    open.located = open.exists = true;
    open.device = file->device;
    open.inode = file->inode;
    if (const ProtectedFile *kept = ProtectedFileAt(open, protectedFiles))
        return base::Fail(name + " is " + kept->role + " " + DisplayPath(kept->path) + "; not writing over it");
    // What --out refuses to replace, nothing is appended to either. A file
    // too large to be a key, or one that cannot be read back, holds none.
    std::optional<KeyBlob> content = files::ContentOnDescriptor(fd, MaxKeyFileBytes);
    if (!content)
        return {};
    KeyFile target = KeyFileOf({}, std::move(*content));
    target.shown = name;
    if (const WriteDecision decision = DecideOutput(target, nullptr); decision.verdict == WriteVerdict::Refuse)
        return base::Fail(decision.reason);
    return {};
}

} // namespace pair
