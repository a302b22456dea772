// The key pair itself: generate, show, info, export and import.
#include "Commands.h"

#include "Crypt_RSA.h"
#include "InfoJson.h"
#include "KeyContent.h"
#include "KeyConvert.h"
#include "KeyEncodings.h"
#include "KeyReaders.h"
#include "KeySizes.h"
#include "KeyNotations.h"
#include "Passin.h"
#include "Passout.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using namespace keys;
using base::DisplayPath;
using files::FileAccess;
using notation::DelphiLineLimit;
using notation::KeyNotation;
using notation::KeyText;
using notation::LongestLine;
using notation::MaxWrap;
using notation::NameProblem;

namespace cli {

namespace {

// Both strings are bound by reference, so they must live until the command line has been parsed;
// the callers pass members of an options struct that the command's closure shares. Their defaults
// must be set before this call, because capture_default_str copies the current value into the help
// text.
CLI::Option *AddKeyFileOptions(CLI::App &command, std::string &publicPath, std::string &privatePath)
{
    // No short forms: -p would not say which of the two files it names.
    command.add_option("--public", publicPath, "the public key file")->capture_default_str()->type_name("FILE");
    return command.add_option("--private", privatePath, "the private key file")->capture_default_str()->type_name("FILE");
}

// Shared by generate and import, which write the same encrypted form. Export has its own text,
// since it can encrypt PVK too.
constexpr const char *PassoutHelp =
    "write the private key only encrypted (PKCS#8 in PEM, AES-256-CBC and PBKDF2-HMAC-SHA256, as export "
    "--passout writes it) with the passphrase from file:PATH (its first line), env:VAR or fd:N; without SOURCE "
    "(or with an empty one) the terminal asks twice";

// " (private key encrypted)" after the files named, for a pair written with --passout.
std::string EncryptedNote(bool encrypted) { return encrypted ? " (private key encrypted)" : ""; }

// Parsing fills the fields through references, except `encrypted`, which the command's closure
// sets just before Generate runs. The paths may be any bytes; DisplayPath makes them printable.
struct GenerateOptions {
    unsigned bits = keys::DefaultCliKeyBits;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    std::string passout;
    // This flag and not the text of `passout` decides on encryption, since an empty source is a
    // valid request to type the passphrase.
    bool encrypted = false; // --passout was given
    bool force = false;
    bool quiet = false;
};

// With --passout everything that could refuse is asked before the passphrase: first the clash with
// the passphrase file, then whether the pair may be written at all. Only then are the keys made.
// The result is 0 or the failure status from whichever step reported the problem.
int Generate(const GenerateOptions &options)
{
    // Declared outside the block because GenerateKeyFiles is given the address of its text further
    // down.
    Passphrase passphrase;
    if (options.encrypted) {
        // A key file written over its own passphrase file would lock the key away.
        const std::vector<pair::ProtectedFile> sources = KeptFiles({}, {}, {}, {options.passout});
        // Pointers spare copying the paths, and the option's name travels along for the message.
        // The first refusal ends the command, so at most one of the two is reported.
        for (const auto &[path, option] : {std::pair{&options.publicPath, "--public"}, {&options.privatePath, "--private"}})
            if (const int refused = RefusedOverKept(*path, option, sources))
                return refused;
        // No passphrase is asked for keys that could not be written anyway;
        // the writer asks the same rule again under its lock.
        if (const std::optional<pair::StoreResult> unwritable =
                pair::CheckNewKeyPair(options.publicPath, options.privatePath, pair::AnswerAlways(options.force)))
            return Written(*unwritable);
        std::string error;
        if (!ReadNewPassphrase(options.passout, passphrase, error))
            return Fail("cannot encrypt the private key: " + error);
    }
    // A null pointer asks for a plain private key. The text is passed only with --passout, so an
    // unused, empty passphrase is never mistaken for one to encrypt with.
    const pair::StoreResult stored =
        pair::GenerateKeyFiles(options.publicPath, options.privatePath, options.bits, pair::AnswerAlways(options.force),
                               options.encrypted ? &passphrase.text : nullptr);
    // Written has already reported the refusal or failure, so the status is only handed on. A
    // writer's warning comes with status 0 and goes on to the success line.
    if (const int status = Written(stored))
        return status;
    // Kept in a variable instead of returned at once, because a weak key's warning still has to
    // follow. It is nonzero when standard output could not take the line, even though the key
    // files have been written.
    const int status = options.quiet ? 0
                                     : Report("generated a " + std::to_string(options.bits) + "-bit key pair: "
                                              + DisplayPath(options.publicPath) + ", "
                                              + DisplayPath(options.privatePath) + EncryptedNote(options.encrypted));
    // Given with --quiet as well, which silences only the success line. The warning leaves the
    // status as it is.
    if (const auto warning = keys::WeakKeyWarning(options.bits))
        Warn(*warning);
    return status;
}

// An empty `name` with `named` false leaves the identifier to the notation's own choice, so the
// two fields must be read together.
struct ShowOptions {
    KeyNotation notation = KeyNotation::CppArray;
    // The validator on --key lets through only public, private and both. Show relies on it:
    // whatever is neither both nor private is handled as public.
    std::string which = "both";
    std::string name;
    bool named = false; // --name was given, even as ''
    // 0 means that --wrap was not given; the option itself accepts nothing below 1.
    std::size_t wrap = 0;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    std::string passin;
};

// A key file in another format that import reads becomes the key blob import
// would write from it, so that show prints that blob's text and judges the
// pair by it. Left as it is: a blob, nothing, bytes of no format, and a key of
// the other kind (the rules name what it holds). False with the failure
// reported for a key that cannot be read. The public slot never asks for a
// passphrase: what needs one there is a private key, refused as one.
bool AsImportedBlob(pair::KeyFile &file, bool privateSlot, KeyPassphrase &passphrase, int &status)
{
    // These cases return true with the file untouched, so that ViewOfPair and SoundKeyFile word
    // the refusal. In the public slot a private key stops here, before any reader could ask for
    // its passphrase.
    if (!file.unreadable.empty() || file.bytes.empty() || IsKeyBlob(file.content.kind)
        || (!privateSlot && HoldsPrivateKey(file.content.kind)))
        return true;
    // A source that answers nothing, for the public slot, where the terminal must not be asked.
    const PassphraseSource none = []() -> std::optional<SecretString> { return std::nullopt; };
    base::Result<KeyRead> read = ReadAnyKey(file.bytes, privateSlot ? passphrase.SourceFor(file.shown) : none);
    // Asked before the result of the read is looked at, so that trouble with the passphrase is
    // reported in its own words and not as the failed read it led to.
    if (const std::optional<std::string> problem = passphrase.AfterRead()) {
        status = Fail("cannot show " + file.shown + ": " + *problem);
        return false;
    }
    if (!read) {
        // Bytes that no reader recognises are no failure here. The caller's next judgement of the
        // pair describes them.
        if (read.code() == base::Code::NotAnyKey)
            return true;
        status = Fail("cannot show " + file.shown + ": " + read.reason());
        return false;
    }
    // A public key in the private slot, or the reverse, stays in its own format, so the caller's
    // refusal names what the file really holds.
    if (read->isPrivate != privateSlot)
        return true;
    // KeyFileOf knows only a path and bytes, so what was learned from the file on disk has to be
    // carried over by hand. Without the mode, WarnIfOthersCanRead could not tell that others can
    // read the file the blob came from.
    pair::KeyFile blob = pair::KeyFileOf(file.path, privateSlot ? read->privateBlob : read->publicBlob);
    blob.identity = file.identity;
    blob.mode = file.mode;
    // Replaced only once the blob is complete, so on each earlier return the caller still has the
    // file as it was read.
    file = std::move(blob);
    return true;
}

// Checks the options, reads both files, judges them, turns other formats into blobs and judges
// again, and only then prints. No key text reaches standard output before the last of these checks
// has passed, so a refusal leaves nothing half printed.
int Show(const ShowOptions &options)
{
    // Tests `named`, not whether the text is empty, so that --name '' is put to NameProblem and
    // not taken for a missing option.
    if (options.named) {
        if (const auto problem = NameProblem(options.notation, options.name))
            throw UsageProblem{"--name: " + *problem};
        // As both is the default, --name without --key ends here too.
        if (options.which == "both")
            throw UsageProblem{"--name names one key: add --key public or --key private"};
    }
    // Each file read once; of two halves that are not one key, neither is
    // handed out.
    KeyPassphrase passphrase;
    // Opened before the key files are read, so a --passin source that does not work is reported
    // first and alone.
    std::string error;
    if (!passphrase.Open(options.passin, error))
        return Fail(error);
    // Both files are read even when one key is asked for, since a mismatch can be seen only with
    // the two side by side.
    pair::PairFiles files = pair::ReadKeyPair(options.publicPath, options.privatePath);
    // Both keys, as the window shows them: never a pair that is not one. One
    // key: never one of two halves that are not one key.
    const auto refused = [&options](const pair::KeyPairView &view) {
        // For one key the test is narrower: a state that Unusable would reject but that is neither
        // Mismatched nor Damaged passes, and SoundKeyFile decides on the chosen file alone.
        return options.which == "both" ? pair::Unusable(view.state)
                                       : view.state == pair::KeyPairState::Mismatched
                                             || view.state == pair::KeyPairState::Damaged;
    };
    // Judged first as read, as the window judges the files; then again by the
    // blobs of keys in other formats. The private key is read for its text,
    // or with --passin to check that it pairs with the public key.
    if (const pair::KeyPairView asRead = pair::ViewOfPair(files); refused(asRead))
        return Fail(asRead.problem);
    // Starts as a failure, so a refusal can never leave here as success; the helpers below
    // overwrite it when they report.
    int status = Failure;
    // The public file goes first, so a problem there ends the command before a passphrase is
    // typed. With --key public and no --passin the second half is skipped, and an encrypted
    // private key causes no prompt.
    if (!AsImportedBlob(files.publicFile, false, passphrase, status)
        || ((options.which != "public" || !options.passin.empty())
            && !AsImportedBlob(files.privateFile, true, passphrase, status)))
        return status;
    // Once both sides are blobs, two files that could not be compared as read can turn out to be
    // halves of different keys.
    if (const pair::KeyPairView view = pair::ViewOfPair(files); refused(view))
        return Fail(view.problem);
    // Pointers into `files`, so the keys are not copied again; `files` must stay in place until
    // the printing is done.
    std::vector<const pair::KeyFile *> keys;
    if (options.which == "both") {
        // Warned here for the pair only. In the other branch SoundKeyFile gives the warning for
        // the one key it checks.
        WarnIfOthersCanRead(files.privateFile);
        // Both files are checked before either is printed, so a missing private key does not leave
        // a lone public key on standard output.
        for (const pair::KeyFile *key : {&files.publicFile, &files.privateFile}) {
            if (!pair::HasKey(key->bytes))
                return Fail("no key in " + key->shown + " (missing or empty)");
            keys.push_back(key);
        }
    } else {
        // One key is for embedding: it must be a sound key of that kind, and a
        // build must never get the private key as the public one.
        const bool isPrivate = options.which == "private";
        const pair::KeyWanted wanted = isPrivate ? pair::KeyWanted::PrivateBlob : pair::KeyWanted::PublicBlob;
        // A reference, because the file is moved out for the check and has to come back to the
        // same place afterwards.
        pair::KeyFile &file = isPrivate ? files.privateFile : files.publicFile;
        std::optional<pair::KeyFile> key = SoundKeyFile(pair::KeyOfKind(std::move(file), wanted), wanted, status);
        if (!key)
            return status;
        // The checked key returns to `files`, since the optional ends with this branch while the
        // pointer pushed below is used after it.
        file = std::move(*key);
        keys.push_back(&file);
    }
    // Collected over all printed keys, so that two long lines lead to one warning, after the last
    // key.
    bool tooLongForDelphi = false;
    for (const pair::KeyFile *key : keys) {
        // The name is empty unless one key was asked for, and a wrap of 0 stands for no --wrap.
        const std::string text = KeyText(key->bytes, options.notation, {options.name, options.wrap});
        std::printf("%s\n", text.c_str());
        tooLongForDelphi = tooLongForDelphi || LongestLine(text) > DelphiLineLimit;
    }
    // Advice only: the text has been printed in full and the status stays 0. The other notations
    // are not held to Delphi's limit.
    if (options.notation == KeyNotation::DelphiArray && tooLongForDelphi)
        Warn("a line above is longer than 1023 characters, which Delphi's compiler refuses (F2069); "
             "--wrap 16 breaks it into short lines");
    return 0;
}

// An empty `files` means the pair named by the two paths. AddInfo refuses a command line that uses
// both ways of naming files.
struct InfoOptions {
    std::vector<std::string> files;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    std::string passin;
    bool json = false;
};

// What a file that info could not use holds, for --json.
KeyFileFacts Unreadable(const std::string &path, const KeyContent &content, const std::string &what)
{
    // Only the two damaged kinds count as damaged. Missing, empty and unreadable files and unknown
    // bytes are all given as NotAKey, with `what` telling them apart.
    const bool damaged = content.kind == KeyKind::DamagedPublicKey || content.kind == KeyKind::DamagedPrivateKey;
    // The zero and the empty strings are placeholders: InfoJson prints null for the numbers of any
    // kind but public and private.
    return {path, damaged ? KeyFileKind::Damaged : KeyFileKind::NotAKey, 0, {}, {}, what, {}, false};
}

// Each file is handled alone and adds exactly one entry to `facts`, whether it was read, is
// encrypted or failed. A failure does not stop the loop; it only makes the final status nonzero.
// The keys that could be used are sorted by kind, and the pair is judged from those lists at the
// end.
int Info(const InfoOptions &options)
{
    const std::vector<std::string> files =
        options.files.empty() ? std::vector<std::string>{options.publicPath, options.privatePath} : options.files;
    // With --json these text lines are withheld, so that standard output carries the one object.
    // Failures and warnings go to standard error either way.
    const bool text = !options.json;
    std::vector<KeyFileFacts> facts;
    int status = 0;
    std::vector<pair::KeyFile> publicKeys;
    std::vector<pair::KeyFile> privateKeys;
    KeyPassphrase passphrase;
    std::string error;
    if (!passphrase.Open(options.passin, error))
        return Fail(error);
    std::vector<pair::KeyFile> encryptedKeys; // not read: no --passin, no terminal
    for (const std::string &path : files) {
        pair::KeyFile file = pair::ReadKeyFileAt(path);
        WarnIfOthersCanRead(file);
        // Any other format is judged by the blob it reads as, and named.
        std::string format;
        // Why a key in another format could not be read; stays empty for blobs and for files no
        // reader was tried on.
        std::string problem;
        // Turns true when the reader asks for a passphrase, which is how an encrypted key is
        // recognised here.
        bool encrypted = false;
        // Unreadable and empty files and key blobs skip the readers; the inspection below deals
        // with them directly.
        if (file.unreadable.empty() && file.content.kind != KeyKind::Nothing && !IsKeyBlob(file.content.kind)) {
            bool unanswered = false;
            const PassphraseSource ask = passphrase.SourceFor(file.shown);
            // Wraps the passphrase source to note two things: that the reader asked at all, and
            // whether an answer came. Asked without an answer is the encrypted case below; asked
            // and answered ends as an ordinary key or as a problem.
            base::Result<KeyRead> read = ReadAnyKey(file.bytes, [&]() {
                encrypted = true;
                std::optional<SecretString> given = ask();
                unanswered = !given;
                return given;
            }, passphrase.given());
            // Comes before the unanswered case, so a passphrase that went wrong is a problem with
            // a failing status and not a key that was merely left unread.
            if (const std::optional<std::string> prompt = passphrase.AfterRead()) {
                problem = *prompt;
            } else if (encrypted && unanswered) {
                // Nobody to ask is no fault of the file: it is said to be
                // encrypted, and is read when --passin gives its passphrase.
                const std::string what = "encrypted private key (" + DescribeContent(file.content)
                                         + "), not read without --passin";
                if (text)
                    std::printf("%s: %s\n", file.shown.c_str(), what.c_str());
                // The status is left alone, so info on an encrypted key without a passphrase still
                // succeeds.
                facts.push_back({path, KeyFileKind::Encrypted, 0, {}, {}, what, {}, true});
                encryptedKeys.push_back(std::move(file));
                // The file has been moved into its list, so nothing further down may look at it.
                continue;
            } else if (!read) {
                problem = read.reason();
            }
            if (problem.empty()) {
                format = read->format;
                // The blob takes the file's place, so the inspection and the pair check need no
                // case for other formats. Identity and mode are copied because KeyFileOf cannot
                // know them.
                pair::KeyFile asBlob = pair::KeyFileOf(path, read->isPrivate ? read->privateBlob : read->publicBlob);
                asBlob.identity = file.identity;
                asBlob.mode = file.mode;
                file = std::move(asBlob);
            }
        }
        // Judged from the one reading of the file.
        const auto info = InspectKeyBlob(file.content);
        // The key is looked at only when there is one; without it the numbers are missing and the
        // file is reported as unusable below.
        const auto numbers = file.content.key ? PublicNumbersOf(*file.content.key) : std::nullopt;
        if (!info || !numbers) {
            // The order matters: a file that could not be read is described by the system's reason
            // before its content, which says nothing about it, is considered.
            std::string what = !file.unreadable.empty()             ? "unreadable (" + file.unreadable + ")"
                               : file.content.kind == KeyKind::Nothing ? "unreadable (missing or empty)"
                                                                       : DescribeContent(file.content);
            // The reader's reason is added in brackets, except for bytes that are no key at all,
            // where the description alone says enough.
            if (!problem.empty() && file.content.kind != KeyKind::NotAKey)
                what += " (" + problem + ")";
            // Overwrites the status with a failure that no later file resets, so one bad file
            // among several good ones still shows in the exit status.
            status = Fail(file.shown + ": " + what);
            facts.push_back(Unreadable(path, file.content, what));
            continue;
        }
        const bool isPrivate = info->type == KeyBlobType::PrivateKeyBlob;
        // A fingerprint that cannot be made becomes an empty string and does not make the key
        // unusable.
        const std::string openSsh = OpenSshFingerprint(*file.content.key).value_or("");
        if (text) {
            // The format is named only for keys that were not blobs, as a last item after the
            // fingerprint; for a blob the line ends with the fingerprint.
            std::printf("%s: %s key, %d bits, SHA-256 %s%s\n", file.shown.c_str(), isPrivate ? "private" : "public",
                        info->bits, info->fingerprint.c_str(), format.empty() ? "" : (", " + format).c_str());
            // The way `openssl rsa -text` and `openssl rsa -modulus` print them.
            std::printf("  publicExponent: %s (0x%s)\n  Modulus=%s\n  OpenSSH %s\n", numbers->exponent.c_str(),
                        numbers->exponentHex.c_str(), numbers->modulusHex.c_str(), openSsh.c_str());
        }
        // Here `encrypted` can be true only for a key whose passphrase was asked for and worked,
        // which JSON shows beside its kind, public or private.
        facts.push_back({path, isPrivate ? KeyFileKind::Private : KeyFileKind::Public, info->bits, numbers->exponent,
                         info->fingerprint, {}, openSsh, encrypted});
        (isPrivate ? privateKeys : publicKeys).push_back(std::move(file));
    }
    // Stays empty, and is null in JSON, unless there is exactly one public key and one private
    // key, read or encrypted. Two public keys, for example, give no verdict.
    std::optional<PairFacts> pairFacts;
    // Failed files are in none of the lists, so a public key, an encrypted key and a broken file
    // still reach this branch.
    if (publicKeys.size() == 1 && privateKeys.empty() && encryptedKeys.size() == 1) {
        // The missing match is neither yes nor no: InfoJson prints it as null.
        pairFacts = PairFacts{publicKeys[0].path, encryptedKeys[0].path, std::nullopt};
        if (text)
            std::printf("%s and %s: not checked that they form one pair; --passin checks it\n",
                        publicKeys[0].shown.c_str(), encryptedKeys[0].shown.c_str());
    } else if (publicKeys.size() == 1 && privateKeys.size() == 1 && encryptedKeys.empty()) {
        // Put together before both files are moved into `two`, which leaves the list entries
        // without their names.
        const std::string both = publicKeys[0].shown + " and " + privateKeys[0].shown;
        const pair::PairFiles two{std::move(publicKeys[0]), std::move(privateKeys[0])};
        // Uses the same judgement as show, so the two commands cannot disagree on what a pair is.
        const bool match = pair::ViewOfPair(two).state == pair::KeyPairState::CompletePair;
        pairFacts = PairFacts{two.publicFile.path, two.privateFile.path, match};
        // Two halves that do not match are a failure with --json too: the message goes to standard
        // error and the object says false.
        if (!match)
            status = Fail(both + " do not form a pair");
        else if (text)
            std::printf("%s form one pair\n", both.c_str());
    }
    // Written once, after the loop, so scripts get a complete object even when some files failed.
    if (options.json)
        std::fputs(InfoJson(facts, pairFacts).c_str(), stdout);
    return status;
}

// The key to export is chosen by `privateKey`, but both paths matter for either choice, since
// --out must not land on the other key file.
struct ExportOptions {
    bool privateKey = false;
    KeyEncoding format = KeyEncoding::Pem;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    // Empty means standard output, as "-" does.
    std::string out;
    std::string comment;
    std::string passout;
    std::string passin;
    bool commented = false;  // --comment was given, even as ''
    bool encrypted = false;  // --passout was given
};

// A map sorts by name, so it would begin with der and jwk; the order people read is kept in
// ExportFormatOrder. The two belong together: a name only in that list makes at() throw, and one
// only in the map is left out of the lists in messages.
const std::map<std::string, KeyEncoding> ExportFormats = {
    {"pem", KeyEncoding::Pem}, {"der", KeyEncoding::Der}, {"pkcs1", KeyEncoding::Pkcs1},
    {"pkcs1-der", KeyEncoding::Pkcs1Der}, {"pvk", KeyEncoding::Pvk}, {"jwk", KeyEncoding::Jwk},
    {"xml", KeyEncoding::Xml}, {"openssh", KeyEncoding::OpenSsh},
};

// In the order --help lists them.
const char *const ExportFormatOrder[] = {"pem", "der", "pkcs1", "pkcs1-der", "pvk", "jwk", "xml", "openssh"};

// Looks the map up backwards. Each encoding appears once in it, so the first match is the only
// one; a value without an entry gives an empty name.
std::string FormatName(KeyEncoding encoding)
{
    for (const auto &[name, value] : ExportFormats)
        if (value == encoding)
            return name;
    return {};
}

// "pem, der or pvk": the formats for which `has` holds.
std::string FormatsWhere(const std::function<bool(KeyEncoding)> &has, const std::string &last)
{
    // The names are gathered first because the joining below must know which one is last.
    std::vector<std::string> names;
    for (const char *name : ExportFormatOrder)
        if (has(ExportFormats.at(name)))
            names.push_back(name);
    std::string list;
    // The separator depends on the place: none before the first, `last` before the final one, a
    // comma otherwise. With pem, der, pvk and "or", i = 1 adds ", der" and i = 2 adds " or pvk",
    // giving "pem, der or pvk". Two names give "pem or der", one stands alone and none gives an
    // empty text.
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " " + last + " " : ", ") + names[i];
    return list;
}

// What export refuses before reading anything, as a usage problem.
void CheckExportOptions(const ExportOptions &options)
{
    const std::string format = "--format " + FormatName(options.format);
    const bool privateKey = options.privateKey;
    // Comes first, so a format that cannot hold the chosen key is refused with the ones that can,
    // before its other options are judged.
    if (!EncodingHolds(options.format, privateKey))
        throw UsageProblem{format + " has no " + (privateKey ? "private" : "public") + " key; "
                           + FormatsWhere([&](KeyEncoding e) { return EncodingHolds(e, privateKey); }, "and")
                           + " have one"};
    // The flag is tested and not the text, so an empty --comment with another format is refused as
    // well.
    if (options.commented && options.format != KeyEncoding::OpenSsh)
        throw UsageProblem{"--comment is for --format openssh alone"};
    for (std::size_t i = 0; i < options.comment.size();) {
        std::uint32_t code = 0;
        // Decodes one character at a time and steps over all its bytes: a two-byte letter at i = 0
        // has length 2, and the next round starts at i = 2. Length 0 means that the bytes are not
        // valid UTF-8.
        const std::size_t length = base::Utf8Sequence(std::string_view(options.comment).substr(i), code);
        if (length == 0 || base::UnshownCharacter(code))
            throw UsageProblem{"--comment must be one line of UTF-8 text without control characters"};
        i += length;
    }
    // Asked before the format's ability to encrypt, so that --passout with the default public key
    // is answered with the missing --key private.
    if (options.encrypted && !privateKey)
        throw UsageProblem{"--passout encrypts a private key; add --key private"};
    if (options.encrypted && !EncodingEncrypts(options.format))
        throw UsageProblem{format + " cannot be encrypted; --passout takes "
                           + FormatsWhere([](KeyEncoding e) { return EncodingEncrypts(e); }, "or")};
}

// Refuses bad options, loads the key, asks for the new passphrase, encodes in memory and writes
// last. A failure in any of the earlier steps therefore leaves the --out file untouched.
int Export(const ExportOptions &options)
{
    CheckExportOptions(options);
    const std::string &path = options.privateKey ? options.privatePath : options.publicPath;
    int status = Failure;
    // A null holder means that UsableKey has reported the reason and set `status`.
    const PkeyHolder pkey = UsableKey(path, options.privateKey, "cannot export ", status, options.passin);
    if (!pkey)
        return status;
    // Has to outlive the block below, because the request keeps a pointer to its text until
    // EncodeKey is done.
    Passphrase passphrase;
    if (options.encrypted) {
        // Said before the passphrase is asked for, while the command can still be stopped and run
        // with another format.
        if (options.format == KeyEncoding::Pvk)
            Warn("PVK's RC4 encryption is weak; PKCS#8 (--format pem or der) is the strong choice");
        std::string error;
        if (!ReadNewPassphrase(options.passout, passphrase, error))
            return Fail("cannot encrypt the private key: " + error);
    }
    // The null passphrase asks for an unencrypted key. The comment is empty for each format but
    // openssh, as CheckExportOptions has made sure.
    const EncodeRequest request{options.format, options.privateKey,
                                options.encrypted ? &passphrase.text : nullptr, options.comment};
    const base::Result<SecretBytes> encoded = EncodeKey(*pkey, request);
    if (!encoded)
        return Fail("cannot export " + DisplayPath(path) + ": " + encoded.reason());
    // A private key on disk gets what a private key file gets.
    const FileAccess access = options.privateKey ? FileAccess::OwnerOnly : FileAccess::Usual;
    std::string error;
    // Both key files are kept, not only the exported one, and so are the files of both
    // passphrases. A conditional expression evaluates WriteOutput first, so `error` is filled
    // before Fail reads it.
    return WriteOutput(options.out, *encoded,
                       KeptFiles(options.publicPath, options.privatePath, {}, {options.passin, options.passout}), error,
                       access)
               ? 0
               : Fail(error);
}

// `passin` opens the key being read and `passout` encrypts the one being written; the two are
// independent, and a key may need either, both or none.
struct ImportOptions {
    std::string keyFile;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    std::string passin;
    std::string passout;
    bool encrypted = false; // --passout was given
    bool force = false;
    bool quiet = false;
};

// A key with CALG_RSA_SIGN (a .snk) is written with the algorithm id generate writes.
void NoteKeyExchange(const ImportOptions &options, bool signatureAlgorithm)
{
    // Called only after the files were written, since it speaks of what they got. It is a warning,
    // so --quiet does not silence it.
    if (signatureAlgorithm)
        Warn(DataName(options.keyFile) + " has the algorithm id CALG_RSA_SIGN; the key files get CALG_RSA_KEYX, "
             "as generate writes them");
}

// Writes an imported pair by the rules generate follows, through the same writer.
int WriteImportedPair(const ImportOptions &options, const ImportedPair &pair, bool signatureAlgorithm)
{
    // What every command will ask of the key files, asked of the provider before they are written.
    const base::Result<int> bits = KeyLength(pair.privateBlob);
    // A key without a usable length stops here, before the new passphrase is asked for and before
    // a key file is touched.
    if (!bits)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + bits.reason());
    // The writer takes a function that supplies the keys, and here they exist already, so it just
    // copies them. Capturing `pair` by reference is enough, as the function is used only within
    // this call.
    const auto imported = [&pair]() -> base::Result<pair::NewKeys> {
        return pair::NewKeys{pair.publicBlob, pair.privateBlob};
    };
    Passphrase passphrase;
    if (options.encrypted) {
        std::string error;
        if (!ReadNewPassphrase(options.passout, passphrase, error))
            return Fail("cannot encrypt the private key: " + error);
    }
    // The questions about existing files are asked again by the writer, so its answer and not the
    // earlier check decides. A nonzero status has been reported already.
    if (const int status = Written(pair::StoreNewKeyPair(options.publicPath, options.privatePath, imported,
                                                         pair::AnswerAlways(options.force),
                                                         options.encrypted ? &passphrase.text : nullptr)))
        return status;
    NoteKeyExchange(options, signatureAlgorithm);
    if (options.quiet)
        return 0;
    return Report("imported a " + std::to_string(*bits) + "-bit key pair: "
                  + DisplayPath(options.publicPath) + ", " + DisplayPath(options.privatePath) + EncryptedNote(options.encrypted));
}

// A public key alone becomes the public key file alone: where there is no
// public key yet or a public key is replaced, and never beside a private key
// of another pair.
int WriteImportedPublicKey(const ImportOptions &options, const KeyBlob &publicBlob, bool signatureAlgorithm)
{
    // No passphrase plays a part here: Import turns away --passout for a public key before it gets
    // this far.
    const base::Result<int> bits = KeyLength(publicBlob);
    if (!bits)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + bits.reason());
    // The writer gets the private key's path too, because the rule against joining halves of
    // different pairs depends on what is there.
    if (const int status = Written(pair::StorePublicKeyFile(options.publicPath, options.privatePath, publicBlob,
                                                            pair::AnswerAlways(options.force))))
        return status;
    NoteKeyExchange(options, signatureAlgorithm);
    if (options.quiet)
        return 0;
    return Report("imported a " + std::to_string(*bits) + "-bit public key: "
                  + DisplayPath(options.publicPath));
}

// What a key in a format import does not read is, and the command that
// turns it into one it reads, in one sentence; nothing for other keys.
std::optional<std::string> ForeignKeyAdvice(std::span<const std::uint8_t> encoded, const std::string &keyFile)
{
    // The name goes into a command for the user to run, where "-" would not name the key, so a
    // placeholder takes its place.
    const std::string file = keyFile == "-" ? "FILE" : DisplayPath(keyFile);
    const KeyKind kind = ReadKeyContent(encoded).kind;
    // The content's kind settles four formats. The others go on to the OpenSSH check below, which
    // looks at the bytes themselves.
    switch (kind) {
    case KeyKind::PuttyPrivateKey:
    case KeyKind::SshComPrivateKey:
        // Both kinds get the same command; only the words that name the format differ.
        return std::string(kind == KeyKind::PuttyPrivateKey ? "it is a PuTTY private key" : "it is an SSH.com private key")
               + "; 'puttygen " + file + " -O private-openssh -o key.pem' writes it as PEM, which import reads";
    case KeyKind::GnuPgAgentKey:
        return "it is a key from gpg-agent's own store, which import does not read";
    case KeyKind::OpenPgpSecretKey:
        return "it is an OpenPGP secret key, which import does not read, and GnuPG writes its secret keys in no "
               "format that import reads";
    default:
        break;
    }
    switch (OpenSshKeyKind(encoded)) {
    case OpenSshKey::PrivateKey:
        return "it is a private key in OpenSSH's own format; 'ssh-keygen -p -m PEM -f " + file
               + "' rewrites it in place as PEM, which import reads";
    // A public key line is no foreign format, so no advice is given and ReadAnyKey decides, naming
    // a key type it does not take.
    case OpenSshKey::PublicKey: // the public key line: read, and a key type not RSA named
    case OpenSshKey::None:
        break;
    }
    return std::nullopt;
}

// Runs from the cheapest refusal to the most costly: clashes on the command line, key files that
// may not be written, the passphrase source, the key itself, and only then decoding. The answer
// about writing is worked out once, early, but used at three places, because what it means depends
// on whether the key turns out to be private.
int Import(const ImportOptions &options)
{
    const bool keyFromStandardInput = ReadsStandardInput(options.keyFile);
    // One stream cannot serve two readers, as the first would take what the second needs. The
    // three possible users, --passin, --passout and KEYFILE, are compared two at a time, before
    // any of them reads.
    RefuseBothStandardInput("--passin", options.passin, "KEYFILE", options.keyFile,
                            PassinReadsStandardInput(options.passin), keyFromStandardInput);
    if (options.encrypted) {
        RefuseBothStandardInput("--passout", options.passout, "KEYFILE", options.keyFile,
                                PassinReadsStandardInput(options.passout), keyFromStandardInput);
        RefusePassinAndPassoutOnStandardInput(options.passin, options.passout);
    }
    // The key and the passphrase it reads stay as they are, whatever --force says.
    const std::vector<pair::ProtectedFile> sources = KeptFiles({}, {}, options.keyFile, {options.passin, options.passout});
    // Guards against an import whose target is its own source, such as --private naming KEYFILE.
    for (const auto &[path, option] : {std::pair{&options.publicPath, "--public"}, {&options.privatePath, "--private"}})
        if (const int refused = RefusedOverKept(*path, option, sources))
            return refused;
    // What the writer would answer for a private key, before anything is read:
    // a refusal holds whatever the key turns out to be, a question without
    // --force holds for a private key, asked before its passphrase.
    const std::optional<pair::StoreResult> unwritable =
        pair::CheckNewKeyPair(options.publicPath, options.privatePath, pair::AnswerAlways(options.force));
    // Only the outright refusal ends the command here. A Declined answer is kept for later, since
    // it applies to a private key and this may still be a public one.
    if (unwritable && unwritable->result == pair::GenerateResult::NotGenerated)
        return Written(*unwritable);
    KeyPassphrase passphrase;
    std::string error;
    if (!passphrase.Open(options.passin, error))
        return Fail(error);
    bool tooLong = false;
    // The size is limited while reading, so a device or pipe without an end cannot fill the
    // memory. ReadAtMost sets no error for content that is too long, which is why that message is
    // made here.
    const auto encoded = ReadAtMost(options.keyFile, pair::MaxKeyFileBytes, tooLong, error);
    if (!encoded)
        return Fail(tooLong ? "cannot import " + DataName(options.keyFile) + ": over 1 MiB, too large to be a key"
                            : error);
    // Standard input is left out, since what is checked is the mode of a file named by its path.
    if (!ReadsStandardInput(options.keyFile))
        WarnIfOthersCanRead(options.keyFile, *encoded);
    const std::string failing = "cannot import " + DataName(options.keyFile) + ": ";
    // Before ReadAnyKey, so that a known foreign format is answered with what to do about it and
    // no passphrase is asked for in vain.
    if (const auto advice = ForeignKeyAdvice(*encoded, options.keyFile))
        return Fail(failing + *advice);
    // An encrypted key is a private key, known by its structure: no
    // passphrase is asked for a key that could not be written anyway, and the
    // key is read once. The writer asks the same rule again under its lock.
    if (unwritable && MayAskPassphrase(*encoded))
        return Written(*unwritable);
    base::Result<KeyRead> read =
        ReadAnyKey(*encoded, passphrase.SourceFor(DataName(options.keyFile)), passphrase.given());
    // As in show, trouble with the passphrase is reported ahead of the read that failed because of
    // it.
    if (const std::optional<std::string> problem = passphrase.AfterRead())
        return Fail(failing + *problem);
    if (!read)
        return Fail(failing + read.reason());
    // Only now is it known that the key is public. Refusing is better than writing it plain
    // without a word to someone who asked for encryption.
    if (!read->isPrivate && options.encrypted)
        return Fail(failing + "it holds " + read->format + ", and --passout is for a private key; without "
                    "--passout it is written as the public key file alone");
    // Leaves before the test of `unwritable`: a Declined answer was about a private key, and
    // StorePublicKeyFile asks its own question.
    if (!read->isPrivate)
        return WriteImportedPublicKey(options, read->publicBlob, read->signatureAlgorithm);
    // Reached by a private key that needed no passphrase; MayAskPassphrase has already sent the
    // encrypted ones away with the same answer.
    if (unwritable)
        return Written(*unwritable);
    return WriteImportedPair(options, ImportedPair{read->publicBlob, read->privateBlob}, read->signatureAlgorithm);
}

struct PublicFromPrivateOptions {
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string privatePath = pair::DefaultPrivateKeyFile;
    std::string passin;
    bool force = false;
    bool quiet = false;
};

// Takes one of two ways, by the private key's format. A key blob goes to RebuildPublicKeyFile,
// which follows the rules for pairs; another private format is decoded here and its public half
// written as an output. Both end in the same success line.
int PublicFromPrivate(const PublicFromPrivateOptions &options)
{
    // Only the passphrase file is checked at this point, before it is read. Writing over the
    // private key file is ruled out later, when the public key is written.
    if (const int refused = RefusedOverKept(options.publicPath, "--public", KeptFiles({}, {}, {}, {options.passin})))
        return refused;
    KeyPassphrase passphrase;
    std::string error;
    if (!passphrase.Open(options.passin, error))
        return Fail(error);
    pair::KeyFile privateFile = pair::ReadKeyFileAt(options.privatePath);
    WarnIfOthersCanRead(privateFile);
    // Everything else, a missing, damaged or unknown file included, goes to RebuildPublicKeyFile,
    // which words the refusal.
    if (HoldsPrivateKey(privateFile.content.kind) && !IsKeyBlob(privateFile.content.kind)) {
        // A private key in another format (an encrypted server.pem) gives its
        // public key blob; no blob pair is there to keep, so the public file
        // is written as an output is: never over a key or the private file.
        int status = Failure;
        std::optional<KeyRead> read = AnyKeyOf(privateFile, "no usable private key in ", passphrase, status);
        if (!read)
            return status;
        // The content's kind was a first judgement; what the reader found is what counts.
        if (!read->isPrivate)
            return Fail(privateFile.shown + " holds " + read->format + ", not a private key");
        // Looked at before writing, because consent depends on what is there. A file that cannot
        // be read is refused even with --force.
        const pair::KeyFile publicFile = pair::ReadKeyFileAt(options.publicPath);
        if (!publicFile.unreadable.empty())
            return Fail(CannotRead(publicFile));
        // False leaves out the advice to run public-from-private, which is the command already
        // running.
        if (!publicFile.Empty() && !options.force)
            return Fail(WithoutForce(publicFile.shown + " holds " + DescribeContent(publicFile.content), false));
        // The private key's path is among the kept files, so --public and --private naming one
        // file cannot destroy the key. The public path is not, as it is the target itself.
        if (!WriteOutput(options.publicPath, read->publicBlob, KeptFiles({}, options.privatePath, {}, {options.passin}),
                         error))
            return Fail(error);
    } else if (const int status = Written(pair::RebuildPublicKeyFile(std::move(privateFile), options.publicPath,
                                                                     pair::AnswerAlways(options.force)))) {
        // Zero falls through to the success line, which both ways share.
        return status;
    }
    if (options.quiet)
        return 0;
    return Report("wrote the public key of " + DisplayPath(options.privatePath) + " to "
                  + DisplayPath(options.publicPath));
}

} // namespace

// The options live in a shared_ptr because the parser writes into them, and the closure reads
// them, after this function has returned. The other Add functions follow the same pattern. The
// CLI::Option pointers belong to the app, which must therefore outlive the returned Command.
Command AddGenerate(CLI::App &app)
{
    auto options = std::make_shared<GenerateOptions>();
    CLI::App *command = app.add_subcommand(
        "generate", "Create a key pair and write both key files. Refuses when both files already hold "
                    "something, and, unless --force is given, when one holds anything but a public key alone.");
    // The accepted names and the note on weak sizes both come from CliKeySizes, so a size added
    // there reaches the check and the help without a change here.
    std::vector<std::string> names;
    std::vector<unsigned> weak;
    for (const unsigned bits : keys::CliKeySizes) {
        names.push_back(std::to_string(bits));
        if (keys::WeakKeyWarning(bits))
            weak.push_back(bits);
    }
    // The check compares text, so a listed size written with a leading zero is refused although
    // its value would fit.
    command->add_option("-b,--bits", options->bits,
                        "key length: " + keys::SizeList(keys::CliKeySizes, "or", keys::DefaultCliKeyBits) + "; "
                            + keys::SizeList(weak, "and") + " are weak and warned about")
        ->check(OneOf(names))
        ->type_name("BITS");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    CLI::Option *passout = AddPassout(*command, options->passout, PassoutHelp);
    command->add_flag("-f,--force", options->force,
                      "replace a file that holds something other than a public key alone");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    // Whether --passout was given is known only after parsing, so it is counted when the command
    // runs and not while it is set up.
    return {command, [options, passout] {
                options->encrypted = passout->count() > 0;
                return Generate(*options);
            }};
}

Command AddPublicFromPrivate(CLI::App &app)
{
    auto options = std::make_shared<PublicFromPrivateOptions>();
    CLI::App *command = app.add_subcommand(
        "public-from-private", "Rebuild a missing or empty public key file from its private key file.");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    const PassinOption passin(*command, options->passin);
    command->add_flag("-f,--force", options->force, "replace a public key file that holds something else");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    // The PassinOption is copied into the closure so that its check can run after parsing, before
    // the command opens the source.
    return {command, [options, passin] {
                passin.Check();
                return PublicFromPrivate(*options);
            }};
}

Command AddShow(CLI::App &app)
{
    auto options = std::make_shared<ShowOptions>();
    CLI::App *command = app.add_subcommand(
        "show", "Print the keys as the key window shows them, public first, one a line; or named and wrapped. "
                "A key in another format that import reads is printed as the key blob import would write.");
    AddChoice(*command, "--notation", options->notation,
              {{"cpp", KeyNotation::CppArray},
               {"delphi", KeyNotation::DelphiArray},
               {"ascii", KeyNotation::LetterHex},
               {"csharp", KeyNotation::CSharpArray}},
              "cpp (default), delphi, csharp or ascii")
        ->type_name("NOTATION");
    // Show compares these very words, so a change here must be made there as well.
    command->add_option("--key", options->which, "public, private or both (default)")
        ->check(OneOf({"public", "private", "both"}))
        ->type_name("KEY");
    CLI::Option *name = command->add_option("--name", options->name,
                                            "the array's identifier instead of the window's (one key only)")
                            ->type_name("NAME");
    // The range starts at 1, which keeps 0 free to mean that the option was not given.
    command->add_option("--wrap", options->wrap, "N bytes a line, so that no line is over 1023 characters")
        ->check(WholeNumber(1, MaxWrap))
        ->type_name("N");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    const PassinOption passin(*command, options->passin);
    return {command, [options, name, passin] {
                passin.Check();
                // Counted, because an empty name and a missing --name leave the same text behind.
                options->named = name->count() > 0;
                return Show(*options);
            }};
}

Command AddInfo(CLI::App &app)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App *command = app.add_subcommand(
        "info", "For each key file (by default the pair): public or private blob, bits, SHA-256 fingerprint, "
                "public exponent and modulus; for one public and one private file, whether they form one pair.");
    // Takes any number of files; with none the vector stays empty and Info turns to the pair.
    command->add_option("FILE", options->files, "key files (default: the --public and --private files)");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("--json", options->json, "print one JSON object instead of text");
    const PassinOption passin(*command, options->passin);
    return {command, [options, command, passin] {
                passin.Check();
                // Counts the options instead of comparing the paths with their defaults, so
                // --public with the default name next to a FILE is refused too.
                if (!options->files.empty()
                    && (command->get_option("--public")->count() || command->get_option("--private")->count()))
                    throw UsageProblem{"name the key files as FILE arguments or with --public and --private, "
                                       "not both"};
                return Info(*options);
            }};
}

Command AddExport(CLI::App &app)
{
    auto options = std::make_shared<ExportOptions>();
    CLI::App *command = app.add_subcommand(
        "export", "Write a key in another format: PEM or DER (SubjectPublicKeyInfo, PKCS#8), PKCS#1, PVK, JWK, "
                  ".NET's XML or an OpenSSH public key line; a private key in PEM, DER or PVK may be encrypted "
                  "with --passout.");
    // The choice maps straight to a bool, so unlike in show there is no both: one run writes one
    // key.
    AddChoice(*command, "--key", options->privateKey, {{"public", false}, {"private", true}},
              "public (default) or private")
        ->type_name("KEY");
    // The help lists the formats by hand in reading order, while the message for a wrong name
    // takes them from the map and so gives them alphabetically. A new format must be added to this
    // text as well.
    AddChoice(*command, "--format", options->format, ExportFormats,
              "pem (default), der, pkcs1, pkcs1-der, pvk (private only), jwk, xml or openssh (public only)")
        ->type_name("FORMAT");
    CLI::Option *comment =
        command->add_option("--comment", options->comment, "the comment at the end of an OpenSSH public key line")
            ->type_name("TEXT");
    CLI::Option *passout =
        AddPassout(*command, options->passout,
                   "encrypt the private key (pem, der: PKCS#8 with AES-256-CBC and PBKDF2-HMAC-SHA256; "
                   "pvk: its weak RC4) with the passphrase from file:PATH (its first line), env:VAR or "
                   "fd:N; without SOURCE (or with an empty one) the terminal asks twice");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    const PassinOption passin(*command, options->passin);
    command->add_option("-o,--out", options->out, "write there instead of standard output (- for standard output)")
        ->type_name("FILE");
    return {command, [options, comment, passout, passin] {
                passin.Check();
                options->commented = comment->count() > 0;
                options->encrypted = passout->count() > 0;
                // Only checked with --passout, because without it there is just one passphrase to
                // read. It comes before Export, so the clash is found before either is read.
                if (options->encrypted)
                    RefusePassinAndPassoutOnStandardInput(options->passin, options->passout);
                return Export(*options);
            }};
}

Command AddImport(CLI::App &app)
{
    auto options = std::make_shared<ImportOptions>();
    CLI::App *command = app.add_subcommand(
        "import", "Turn an RSA private key into the key files, by the rules generate follows, or a public key "
                  "into the public key file alone. Reads PEM and DER (SubjectPublicKeyInfo, PKCS#1, PKCS#8 plain "
                  "and encrypted), PVK plain and encrypted, PKCS#12 (.pfx, .p12), JWK, .NET's <RSAKeyValue> XML, "
                  "the OpenSSH public key line, the public key file of 'sn -p' and key blobs (.snk).");
    // Being required, KEYFILE has been given by the time Import runs; a command line without it
    // fails in the parser.
    command->add_option("KEYFILE", options->keyFile, "the key to import; - for standard input")->required();
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    const PassinOption passin(*command, options->passin);
    CLI::Option *passout = AddPassout(*command, options->passout, PassoutHelp);
    command->add_flag("-f,--force", options->force,
                      "replace a file that holds something other than a public key alone");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    // The clashes over standard input are left to Import, because they involve KEYFILE as well as
    // the two passphrases.
    return {command, [options, passin, passout] {
                passin.Check();
                options->encrypted = passout->count() > 0;
                return Import(*options);
            }};
}

} // namespace cli
