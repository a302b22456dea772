#include "KeyFiles.h"

#include <sys/stat.h>

namespace {

void SetReason(std::string *out, const std::string &reason)
{
    if (out)
        *out = reason;
}

bool Replace(std::vector<keyfiles::Target> targets, std::string_view noun, std::string *error)
{
    std::string why;
    if (keyfiles::ReplaceFiles(std::move(targets), noun, why))
        return true;
    SetReason(error, why);
    return false;
}

} // namespace

KeyBlob LoadKeyFile(const std::string &path, std::string *unreadable)
{
    keyfiles::LoadedFile file = keyfiles::LoadFile(path);
    if (!file.unreadable.empty())
        SetReason(unreadable, file.unreadable);
    return std::move(file.blob);
}

bool HasKey(const KeyBlob &blob) { return !blob.empty(); }

bool SaveKeyFiles(std::initializer_list<KeyFileToWrite> files, std::string *error)
{
    std::vector<keyfiles::Target> targets;
    for (const KeyFileToWrite &file : files)
        targets.push_back({file.path, keyfiles::Locate(file.path), file.blob, file.access});
    return Replace(std::move(targets), "the key file ", error);
}

bool SaveKeyFile(const std::string &path, const KeyBlob &blob, FileAccess access, std::string *error)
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

bool SaveOutputFile(const std::string &path, std::span<const std::uint8_t> bytes, FileAccess access,
                    const std::vector<ProtectedFile> &protectedFiles, std::string *error)
{
    // Judged and written through one walk of the path: what was judged is what is replaced.
    KeyFileOnDisk target{{keyfiles::Locate(path), {}, {}}, {}};
    if (target.file.location.exists && S_ISREG(target.file.location.entry.st_mode)
        && keyfiles::ReadLocation(target.file.location, target.file.blob, target.file.unreadable)
               == keyfiles::ReadOutcome::Retry)
        target.file.unreadable = "changed while it was read";
    target.content = ReadKeyContent(target.file.blob);
    const WriteDecision decision = DecideOutput(path, target.file.location, target, protectedFiles);
    if (decision.verdict != WriteVerdict::Replace) {
        SetReason(error, decision.reason);
        return false;
    }
    // What a kill during an earlier write here left behind.
    keyfiles::RemoveStaleTempFiles(target.file.location.dir.get());
    std::vector<keyfiles::Target> targets;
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
        const keyfiles::Location location = keyfiles::Locate(file.path);
        if (location.exists && keyfiles::SameInode(location.entry, st))
            return name + " is " + file.role + " " + DisplayPath(file.path) + "; not writing over it";
    }
    return std::nullopt;
}
