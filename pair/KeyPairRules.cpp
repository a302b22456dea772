#include "KeyPairRules.h"

#include "DisplayPath.h"

using namespace keys;
using base::DisplayPath;

namespace {

using files::SameFile;

bool IsEmpty(const KeyFileOnDisk &file) { return file.file.unreadable.empty() && file.file.blob.empty(); }

bool IsDamaged(KeyKind kind) { return kind == KeyKind::DamagedPublicKey || kind == KeyKind::DamagedPrivateKey; }

WriteDecision Refuse(std::string reason) { return {WriteVerdict::Refuse, std::move(reason), {}, {}, false}; }

std::string CannotRead(const std::string &path, const std::string &why)
{
    return "Cannot read the key file " + DisplayPath(path) + " (" + why + "); make it readable or remove it, then start again";
}

// A private key of any kind where the public key belongs is never shown or
// handed out as the public key, and never replaced: it is moved away by hand.
std::string PrivateInPublicSlot(const std::string &path, const KeyContent &content)
{
    const std::string what = content.kind == KeyKind::PrivateKey || content.kind == KeyKind::DamagedPrivateKey
                                 ? "a private key"
                                 : DescribeContent(content);
    return DisplayPath(path) + " holds " + what + ", not a public key; move it away, then start again";
}

std::string SameFileProblem(const PairOnDisk &pair)
{
    return DisplayPath(pair.publicPath) + " and " + DisplayPath(pair.privatePath)
           + " name the same file; give two different files, then start again";
}

bool NamesOneFile(const PairOnDisk &pair)
{
    return SameFile(pair.publicFile.file.location, pair.privateFile.file.location);
}

// Both files hold something: a pair, or two files that must be dealt with by hand.
std::string PairPresent(const PairOnDisk &pair)
{
    const KeyPairView view = ViewOfPair(pair);
    if (!view.problem.empty())
        return view.problem;
    if (pair.publicFile.content.kind == KeyKind::PublicKey && pair.privateFile.content.kind == KeyKind::PrivateKey)
        return DisplayPath(pair.publicPath) + " and " + DisplayPath(pair.privatePath)
               + " already hold a key pair; delete them before generating new keys";
    return DisplayPath(pair.publicPath) + " holds " + DescribeContent(pair.publicFile.content) + " and "
           + DisplayPath(pair.privatePath) + " holds " + DescribeContent(pair.privateFile.content)
           + "; move them away before generating new keys";
}

} // namespace

KeyFileOnDisk ReadKeyFileOnDisk(const std::string &path)
{
    KeyFileOnDisk read{files::LoadFile(path), {}};
    read.content = ReadKeyContent(read.file.blob);
    return read;
}

PairOnDisk ReadPairOnDisk(const std::string &publicPath, const std::string &privatePath)
{
    return {publicPath, privatePath, ReadKeyFileOnDisk(publicPath), ReadKeyFileOnDisk(privatePath)};
}

KeyPairView ViewOfPair(const PairOnDisk &pair)
{
    const auto blocked = [](std::string problem) { return KeyPairView{KeyPairState::Blocked, std::move(problem)}; };
    if (NamesOneFile(pair))
        return blocked(SameFileProblem(pair));
    for (const auto *file : {&pair.publicFile, &pair.privateFile}) {
        if (!file->file.unreadable.empty())
            return blocked(CannotRead(file == &pair.publicFile ? pair.publicPath : pair.privatePath, file->file.unreadable));
    }
    const KeyContent &publicKey = pair.publicFile.content;
    const KeyContent &privateKey = pair.privateFile.content;
    if (HoldsPrivateKey(publicKey.kind))
        return blocked(PrivateInPublicSlot(pair.publicPath, publicKey));

    if (publicKey.kind == KeyKind::Nothing || privateKey.kind == KeyKind::Nothing) {
        if (privateKey.kind == KeyKind::PrivateKey)
            return {KeyPairState::LonePrivateKey, {}};
        return {KeyPairState::NoPair, {}};
    }
    for (const auto *file : {&pair.publicFile, &pair.privateFile}) {
        if (IsDamaged(file->content.kind))
            return {KeyPairState::Damaged, DisplayPath(file == &pair.publicFile ? pair.publicPath : pair.privatePath)
                                               + " holds " + DescribeContent(file->content)};
    }
    // A sound private key decides what its partner must be: whatever else is
    // in the public file is shown, but named, and never pasted as the public key.
    if (privateKey.kind == KeyKind::PrivateKey && publicKey.kind != KeyKind::PublicKey)
        return {KeyPairState::Damaged, DisplayPath(pair.publicPath) + " holds " + DescribeContent(publicKey)
                                           + ", not the public key blob of " + DisplayPath(pair.privatePath)};
    // Content that is no key blob at all is shown as it is; two keys must be one.
    const bool twoKeys = publicKey.key && privateKey.key;
    if (twoKeys && (privateKey.kind != KeyKind::PrivateKey || EVP_PKEY_eq(publicKey.key.get(), privateKey.key.get()) != 1))
        return {KeyPairState::Mismatched,
                DisplayPath(pair.publicPath) + " and " + DisplayPath(pair.privatePath) + " are not one key pair"};
    return {KeyPairState::CompletePair, {}};
}

WriteDecision DecideReplace(WriteSlot slot, const std::string &path, const KeyFileOnDisk &target,
                            const KeyFileOnDisk *partner)
{
    if (!target.file.unreadable.empty())
        return Refuse(CannotRead(path, target.file.unreadable));
    if (IsEmpty(target))
        return {};
    const KeyKind kind = target.content.kind;
    if (slot == WriteSlot::Output) {
        // Any key blob, whatever the names of the pair, and any private key.
        if (HoldsPrivateKey(kind) || kind == KeyKind::PublicKey || kind == KeyKind::DamagedPublicKey)
            return Refuse(DisplayPath(path) + " holds " + DescribeContent(target.content) + "; not writing over it");
        return {};
    }
    if (slot == WriteSlot::PublicKey && HoldsPrivateKey(kind))
        return Refuse(PrivateInPublicSlot(path, target.content));
    const bool partnerEmpty = !partner || IsEmpty(*partner);
    if (!partnerEmpty)
        return Refuse(DisplayPath(path) + " and its partner already hold keys; delete them before writing new keys");
    // What the key window always did: a public key alone is no loss.
    if (slot == WriteSlot::PublicKey && kind == KeyKind::PublicKey)
        return {};
    WriteDecision ask{WriteVerdict::Ask, DisplayPath(path) + " holds " + DescribeContent(target.content), path,
                      target.file.blob, false};
    ask.lonePrivateKey = slot == WriteSlot::PrivateKey && kind == KeyKind::PrivateKey;
    if (ask.lonePrivateKey)
        ask.reason = DisplayPath(path) + " holds a private key without its public key";
    return ask;
}

WriteDecision DecideNewPair(const PairOnDisk &pair)
{
    if (NamesOneFile(pair))
        return Refuse(SameFileProblem(pair));
    for (const auto *file : {&pair.publicFile, &pair.privateFile}) {
        if (!file->file.unreadable.empty())
            return Refuse(CannotRead(file == &pair.publicFile ? pair.publicPath : pair.privatePath, file->file.unreadable));
    }
    if (!IsEmpty(pair.publicFile) && !IsEmpty(pair.privateFile))
        return Refuse(PairPresent(pair));
    WriteDecision publicSlot = DecideReplace(WriteSlot::PublicKey, pair.publicPath, pair.publicFile, &pair.privateFile);
    if (publicSlot.verdict != WriteVerdict::Replace)
        return publicSlot;
    return DecideReplace(WriteSlot::PrivateKey, pair.privatePath, pair.privateFile, &pair.publicFile);
}

WriteDecision DecideNewPublicKey(const PairOnDisk &pair, const KeyBlob &newPublic)
{
    if (NamesOneFile(pair))
        return Refuse(SameFileProblem(pair));
    if (!pair.privateFile.file.unreadable.empty())
        return Refuse(CannotRead(pair.privatePath, pair.privateFile.file.unreadable));
    // Two sound keys are a pair, or a mismatched one: never replaced. Beside
    // its own sound private key, anything else in the public file is judged
    // like a lone file.
    if (!IsEmpty(pair.publicFile) && !IsEmpty(pair.privateFile)
        && (pair.publicFile.content.kind == KeyKind::PublicKey || pair.privateFile.content.kind != KeyKind::PrivateKey))
        return Refuse(PairPresent(pair));
    const KeyContent newKey = ReadKeyContent(newPublic);
    const KeyContent &privateKey = pair.privateFile.content;
    if (privateKey.kind != KeyKind::Nothing) {
        if (privateKey.kind != KeyKind::PrivateKey)
            return Refuse(DisplayPath(pair.privatePath) + " holds " + DescribeContent(privateKey)
                          + "; a public key is written beside a sound private key only");
        if (!newKey.key || EVP_PKEY_eq(newKey.key.get(), privateKey.key.get()) != 1)
            return Refuse("the public key is not the public half of the private key in " + DisplayPath(pair.privatePath)
                          + "; writing it would leave two keys that are not one pair");
    }
    // Beside its own private key the public file is judged alone.
    return DecideReplace(WriteSlot::PublicKey, pair.publicPath, pair.publicFile, nullptr);
}

WriteDecision DecideOutput(const std::string &out, const files::Location &outLocation, const KeyFileOnDisk &target,
                           const std::vector<ProtectedFile> &protectedFiles)
{
    for (const ProtectedFile &file : protectedFiles) {
        if (file.path.empty() || file.path == "-")
            continue;
        const files::Location location = files::Locate(file.path);
        if (SameFile(outLocation, location))
            return Refuse("--out " + DisplayPath(out) + " is " + file.role + " " + DisplayPath(file.path)
                          + "; not writing over it");
    }
    return DecideReplace(WriteSlot::Output, out, target, nullptr);
}
