#include "KeyFiles.h"

#include <sys/stat.h>

using base::SetReason;

namespace {

bool Replace(std::vector<files::Target> targets, std::string_view noun, std::string *error)
{
    const base::Status replaced = files::ReplaceFiles(std::move(targets), noun);
    if (!replaced)
        SetReason(error, replaced.reason());
    return replaced.ok();
}

} // namespace

keys::KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable)
{
    files::LoadedFile file = files::LoadFile(path);
    if (!file.unreadable.empty())
        SetReason(unreadable, file.unreadable);
    return std::move(file.blob);
}

bool HasKey(const keys::KeyBlob &blob) { return !blob.empty(); }

bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, std::string *error)
{
    std::vector<files::Target> targets;
    for (const KeyFileToWrite &file : files)
        targets.push_back({file.path, files::Locate(file.path), file.blob, file.access});
    return Replace(std::move(targets), "the key file ", error);
}

bool SaveKeyFile(const std::string &path, const keys::KeyBlob &blob, files::FileAccess access, std::string *error)
{
    return SaveKeyFiles({{path, blob, access}}, error);
}

KeyPairFiles LoadKeyPair(const std::string &publicPath, const std::string &privatePath)
{
    PairOnDisk pair = ReadPairOnDisk(publicPath, privatePath);
    KeyPairView view = ViewOfPair(pair);
    KeyPairFiles files;
    files.state = view.state;
    files.problem = std::move(view.problem);
    if (files.state != KeyPairState::Blocked) {
        files.publicKey = std::move(pair.publicFile.file.blob);
        files.privateKey = std::move(pair.privateFile.file.blob);
    }
    return files;
}

bool SaveOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, files::FileAccess access,
                    const std::vector<ProtectedFile> &protectedFiles, std::string *error)
{
    // Judged and written through one walk of the path: what was judged is what is replaced.
    KeyFileOnDisk target{{files::Locate(path), {}, {}}, {}};
    if (target.file.location.exists && S_ISREG(target.file.location.entry.st_mode)
        && files::ReadLocation(target.file.location, target.file.blob, target.file.unreadable)
               == files::ReadOutcome::Retry)
        target.file.unreadable = "changed while it was read";
    target.content = keys::ReadKeyContent(target.file.blob);
    const WriteDecision decision = DecideOutput(path, target.file.location, target, protectedFiles);
    if (decision.verdict != WriteVerdict::Replace) {
        SetReason(error, decision.reason);
        return false;
    }
    // What a kill during an earlier write here left behind.
    files::RemoveStaleTempFiles(target.file.location.dir.get());
    std::vector<files::Target> targets;
    targets.push_back({path, std::move(target.file.location), bytes, access});
    return Replace(std::move(targets), "", error);
}

std::optional<std::string> DescriptorRefusal(int fd, const std::string &name,
                                             const std::vector<ProtectedFile> &protectedFiles)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt; // a terminal, a pipe, a socket: nothing of ours to lose
    for (const ProtectedFile &file : protectedFiles) {
        if (file.path.empty() || file.path == "-")
            continue;
        const files::Location location = files::Locate(file.path);
        if (location.exists && files::SameInode(location.entry, st))
            return name + " is " + file.role + " " + base::DisplayPath(file.path) + "; not writing over it";
    }
    return std::nullopt;
}
