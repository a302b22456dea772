#include "KeyPairRules.h"

#include "DisplayPath.h"

using namespace keys;
using base::DisplayPath;

namespace pair {

namespace {

bool IsDamaged(KeyKind kind) { return kind == KeyKind::DamagedPublicKey || kind == KeyKind::DamagedPrivateKey; }

WriteDecision Refuse(std::string reason) { return {WriteVerdict::Refuse, std::move(reason), {}, {}, false}; }

std::string CannotRead(const KeyFile &file)
{
    return "Cannot read the key file " + file.shown + " (" + file.unreadable
           + "); make it readable or remove it, then start again";
}

// A private key of any kind where the public key belongs is never shown or
// handed out as the public key, and never replaced: it is moved away by hand.
std::string PrivateInPublicSlot(const KeyFile &file)
{
    const KeyKind kind = file.content.kind;
    const std::string what =
        kind == KeyKind::PrivateKey || kind == KeyKind::DamagedPrivateKey ? "a private key" : DescribeContent(file.content);
    return file.shown + " holds " + what + ", not a public key; move it away, then start again";
}

std::string SameFileProblem(const PairFiles &pair)
{
    return pair.publicFile.shown + " and " + pair.privateFile.shown
           + " name the same file; give two different files, then start again";
}

bool NamesOneFile(const PairFiles &pair) { return SameFile(pair.publicFile.identity, pair.privateFile.identity); }

const KeyFile *FirstUnreadable(const PairFiles &pair)
{
    for (const KeyFile *file : {&pair.publicFile, &pair.privateFile}) {
        if (!file->unreadable.empty())
            return file;
    }
    return nullptr;
}

// Both files hold something: a pair, or two files that must be dealt with by hand.
std::string PairPresent(const PairFiles &pair)
{
    const KeyPairView view = ViewOfPair(pair);
    if (!view.problem.empty())
        return view.problem;
    const KeyFile &pub = pair.publicFile;
    const KeyFile &priv = pair.privateFile;
    if (pub.content.kind == KeyKind::PublicKey && (priv.content.kind == KeyKind::PrivateKey || priv.encryptedPrivateKey))
        return pub.shown + " and " + priv.shown + " already hold a key pair; delete them before generating new keys";
    return pub.shown + " holds " + DescribeContent(pub.content) + " and " + priv.shown + " holds "
           + DescribeContent(priv.content) + "; move them away before generating new keys";
}

} // namespace

bool SameFile(const FileIdentity &a, const FileIdentity &b)
{
    if (!a.located || !b.located)
        return false;
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.dirDevice == b.dirDevice && a.dirInode == b.dirInode && a.name == b.name;
}

KeyFile KeyFileOf(std::string path, KeyBlob bytes, std::string unreadable)
{
    KeyFile file;
    file.shown = DisplayPath(path);
    file.path = std::move(path);
    file.content = ReadKeyContent(bytes);
    const KeyKind kind = file.content.kind;
    file.encryptedPrivateKey = (kind == KeyKind::PemPrivateKey || kind == KeyKind::DerPrivateKey) && IsEncryptedPkcs8(bytes);
    file.bytes = std::move(bytes);
    file.unreadable = std::move(unreadable);
    return file;
}

bool Unusable(KeyPairState state)
{
    return state == KeyPairState::Blocked || state == KeyPairState::Mismatched || state == KeyPairState::Damaged;
}

KeyPairView ViewOfPair(const PairFiles &pair)
{
    const auto blocked = [](std::string problem) { return KeyPairView{KeyPairState::Blocked, std::move(problem)}; };
    if (NamesOneFile(pair))
        return blocked(SameFileProblem(pair));
    if (const KeyFile *file = FirstUnreadable(pair))
        return blocked(CannotRead(*file));
    const KeyContent &publicKey = pair.publicFile.content;
    const KeyContent &privateKey = pair.privateFile.content;
    if (HoldsPrivateKey(publicKey.kind))
        return blocked(PrivateInPublicSlot(pair.publicFile));

    if (publicKey.kind == KeyKind::Nothing || privateKey.kind == KeyKind::Nothing) {
        if (privateKey.kind == KeyKind::PrivateKey)
            return {KeyPairState::LonePrivateKey, {}};
        return {KeyPairState::NoPair, {}};
    }
    for (const KeyFile *file : {&pair.publicFile, &pair.privateFile}) {
        if (IsDamaged(file->content.kind))
            return {KeyPairState::Damaged, file->shown + " holds " + DescribeContent(file->content)};
    }
    // A sound private key, or one kept encrypted, decides what its partner
    // must be: whatever else is in the public file is shown, but named, and
    // never pasted as the public key.
    const bool encrypted = pair.privateFile.encryptedPrivateKey;
    if ((privateKey.kind == KeyKind::PrivateKey || encrypted) && publicKey.kind != KeyKind::PublicKey)
        return {KeyPairState::Damaged, pair.publicFile.shown + " holds " + DescribeContent(publicKey)
                                           + ", not the public key blob of " + pair.privateFile.shown};
    // Without its passphrase an encrypted key cannot be compared with the public one.
    if (encrypted)
        return {KeyPairState::CompletePair, {}, true};
    // Content that is no key blob at all is shown as it is; two keys must be one.
    const bool twoKeys = publicKey.key && privateKey.key;
    if (twoKeys && (privateKey.kind != KeyKind::PrivateKey || EVP_PKEY_eq(publicKey.key.get(), privateKey.key.get()) != 1))
        return {KeyPairState::Mismatched,
                pair.publicFile.shown + " and " + pair.privateFile.shown + " are not one key pair"};
    return {KeyPairState::CompletePair, {}};
}

KeyPairFiles ShownPair(const PairFiles &pair)
{
    KeyPairView view = ViewOfPair(pair);
    KeyPairFiles shown{{}, {}, view.state, std::move(view.problem), view.privateEncrypted};
    if (shown.state != KeyPairState::Blocked) {
        shown.publicKey = pair.publicFile.bytes;
        shown.privateKey = pair.privateFile.bytes;
    }
    return shown;
}

WriteDecision DecideReplace(WriteSlot slot, const KeyFile &target, const KeyFile *partner)
{
    if (!target.unreadable.empty())
        return Refuse(CannotRead(target));
    if (target.Empty())
        return {};
    const KeyKind kind = target.content.kind;
    if (slot == WriteSlot::Output) {
        // Any key blob, whatever the names of the pair, and any private key.
        if (HoldsPrivateKey(kind) || kind == KeyKind::PublicKey || kind == KeyKind::DamagedPublicKey)
            return Refuse(target.shown + " holds " + DescribeContent(target.content) + "; not writing over it");
        return {};
    }
    if (slot == WriteSlot::PublicKey && HoldsPrivateKey(kind))
        return Refuse(PrivateInPublicSlot(target));
    const bool partnerEmpty = !partner || partner->Empty();
    if (!partnerEmpty)
        return Refuse(target.shown + " and its partner already hold keys; delete them before writing new keys");
    // What the key window always did: a public key alone is no loss.
    if (slot == WriteSlot::PublicKey && kind == KeyKind::PublicKey)
        return {};
    WriteDecision ask{WriteVerdict::Ask, target.shown + " holds " + DescribeContent(target.content), target.path,
                      target.bytes, false};
    ask.lonePrivateKey = slot == WriteSlot::PrivateKey && kind == KeyKind::PrivateKey;
    if (ask.lonePrivateKey)
        ask.reason = target.shown + " holds a private key without its public key";
    return ask;
}

WriteDecision DecideNewPair(const PairFiles &pair)
{
    if (NamesOneFile(pair))
        return Refuse(SameFileProblem(pair));
    if (const KeyFile *file = FirstUnreadable(pair))
        return Refuse(CannotRead(*file));
    if (!pair.publicFile.Empty() && !pair.privateFile.Empty())
        return Refuse(PairPresent(pair));
    WriteDecision publicSlot = DecideReplace(WriteSlot::PublicKey, pair.publicFile, &pair.privateFile);
    if (publicSlot.verdict != WriteVerdict::Replace)
        return publicSlot;
    return DecideReplace(WriteSlot::PrivateKey, pair.privateFile, &pair.publicFile);
}

WriteDecision DecideNewPublicKey(const PairFiles &pair, const KeyContent &newKey)
{
    if (NamesOneFile(pair))
        return Refuse(SameFileProblem(pair));
    if (!pair.privateFile.unreadable.empty())
        return Refuse(CannotRead(pair.privateFile));
    // Two sound keys are a pair, or a mismatched one: never replaced. Beside
    // its own sound private key, anything else in the public file is judged
    // like a lone file.
    if (!pair.publicFile.Empty() && !pair.privateFile.Empty()
        && (pair.publicFile.content.kind == KeyKind::PublicKey || pair.privateFile.content.kind != KeyKind::PrivateKey))
        return Refuse(PairPresent(pair));
    const KeyContent &privateKey = pair.privateFile.content;
    if (privateKey.kind != KeyKind::Nothing) {
        if (privateKey.kind != KeyKind::PrivateKey)
            return Refuse(pair.privateFile.shown + " holds " + DescribeContent(privateKey)
                          + "; a public key is written beside a sound private key only");
        if (!newKey.key || EVP_PKEY_eq(newKey.key.get(), privateKey.key.get()) != 1)
            return Refuse("the public key is not the public half of the private key in " + pair.privateFile.shown
                          + "; writing it would leave two keys that are not one pair");
    }
    // Beside its own private key the public file is judged alone.
    return DecideReplace(WriteSlot::PublicKey, pair.publicFile, nullptr);
}

WriteDecision DecideOutput(const KeyFile &target, const ProtectedFile *sameAs)
{
    if (sameAs)
        return Refuse("--out " + target.shown + " is " + sameAs->role + " " + DisplayPath(sameAs->path)
                      + "; not writing over it");
    return DecideReplace(WriteSlot::Output, target, nullptr);
}

} // namespace pair
