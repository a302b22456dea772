// Using the keys with the rest of the toolchain: sign, verify, encrypt, decrypt.
#include "Commands.h"

#include "Crypt_RSA.h"
#include "ErrnoText.h"
#include "KeyConvert.h"
#include "KeyUse.h"
#include "Licence.h"
#include "Passin.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

using namespace keys;
using base::DisplayPath;

namespace cli {

namespace {

// One set of options for all four commands. Each command registers those it takes and the rest
// keep their defaults, so the shared helpers can read any field. CLI11 and passinOption hold the
// addresses of fields, so an object must stay where it is once its options are added.
struct UseOptions {
    // AddCommon sets the default. For verify it stays that default, and the keys given on the
    // command line go to keyPaths.
    std::string keyPath;
    // The other file of the pair: never written over either.
    std::string partnerPath;
    // Tells which of keyPath and partnerPath is the private file.
    bool keyIsPrivate = false;
    HashKind hash = HashKind::Sha256;
    Padding padding = Padding::Pkcs1;
    ByteOrder order = ByteOrder::CryptoApi;
    // Empty in verify means that DATA is a licence file, which carries its own signature.
    std::string signaturePath;
    std::string out;
    // The DATA argument. sign has FILE arguments instead, and UseCommand copies a single one here.
    std::string data;
    // sign: every file to sign; verify: every public key it tries.
    std::vector<std::string> files;
    std::vector<std::string> keyPaths;
    bool licence = false;
    std::string passin;
    std::optional<PassinOption> passinOption; // every command has one, from AddCommon
    // Silences the success line of verify; failures are still reported.
    bool quiet = false;
};

// Puts the two paths back into the order KeptFiles takes, public before private. For encrypt
// keyPath is the public file and partnerPath the private one; for decrypt it is the other way
// round.
std::vector<pair::ProtectedFile> Kept(const UseOptions &options)
{
    const auto &privatePath = options.keyIsPrivate ? options.keyPath : options.partnerPath;
    const auto &publicPath = options.keyIsPrivate ? options.partnerPath : options.keyPath;
    return KeptFiles(publicPath, privatePath, options.data, {options.passin});
}

// As many keys as a snippet embeds: the same rotation on the server.
constexpr std::size_t MaxVerifyKeys = 16;

const char *PaddingName(Padding padding) { return padding == Padding::Oaep ? "OAEP" : "PKCS#1 v1.5"; }

// The key of a key file in any format import reads, or the failure already reported.
PkeyHolder KeyFor(const UseOptions &options, bool needPrivate, int &status)
{
    return UsableKey(options.keyPath, needPrivate, "no usable key in ", status, options.passin);
}

// Hashes the file in chunks, so its size is not bound by memory. Whenever nothing is returned, the
// failure has been reported and `status` set; Verify ignores that status and answers CannotCheck.
std::optional<Bytes> DigestOf(const std::string &path, HashKind kind, int &status)
{
    DataHash hash(kind);
    std::string error;
    if (!ReadChunks(path, [&](std::span<const std::uint8_t> chunk) { return hash.Update(chunk); }, error)) {
        status = Fail(error);
        return std::nullopt;
    }
    auto digest = hash.Finish();
    if (!digest)
        status = Fail("OpenSSL could not hash " + DataName(path));
    return digest;
}

// The bytes signed for a licence: its canonical text, or nothing with the
// refusal reported.
std::optional<Bytes> LicenceTextOf(const std::string &path, int &status)
{
    bool tooLong = false;
    std::string error;
    const auto text = ReadAtMost(path, notation::MaxLicenceTextBytes, tooLong, error);
    // Too long is kept apart from unreadable because it has a message of its own.
    if (!text && !tooLong) {
        status = Fail(error);
        return std::nullopt;
    }
    if (tooLong) {
        status = Fail(DataName(path) + " is over " + std::to_string(notation::MaxLicenceTextBytes)
                      + " bytes long, and a licence text is not");
        return std::nullopt;
    }
    if (const auto problem = notation::LicenceTextProblem(*text)) {
        status = Fail(DataName(path) + " " + *problem);
        return std::nullopt;
    }
    // A licence goes to customers as it stands: a private key is no licence text.
    if (const keys::KeyContent content = keys::ReadKeyContent(*text); keys::HoldsPrivateKey(content.kind)) {
        status = Fail(DataName(path) + " holds " + keys::DescribeContent(content) + ", which is no licence text");
        return std::nullopt;
    }
    // These are the bytes as read. SignOne makes the canonical form for the hash itself and puts
    // these into the licence file.
    return Bytes(text->begin(), text->end());
}

// Signs one file with the key already loaded and writes the signature, or
// the licence, to `out`; the failure reported, naming the file.
int SignOne(const EVP_PKEY &key, const UseOptions &options, const std::string &data, const std::string &out)
{
    int status = Failure;
    std::optional<Bytes> text;
    std::optional<Bytes> digest;
    if (options.licence) {
        // Nor is the passphrase the key was opened with.
        if (!pair::CheckNotProtected(data, "FILE", KeptFiles({}, {}, {}, {options.passin})))
            return Fail(DataName(data) + " is the passphrase file of --passin, which is no licence text");
        text = LicenceTextOf(data, status);
        if (!text)
            return status;
        // The hash covers the canonical text, whose lines have lost their trailing blanks, so a
        // blank added at the end of a line does not break the signature. VerifyLicence hashes the
        // canonical form too, and the two must stay in step.
        DataHash hash(options.hash);
        if (hash.Update(notation::CanonicalLicenceText(notation::LicenceText(*text))))
            digest = hash.Finish();
        // A failed Update leaves the digest empty as a failed Finish does, so one test covers
        // both.
        if (!digest)
            return Fail("OpenSSL could not hash " + DataName(data));
    } else {
        digest = DigestOf(data, options.hash, status);
        if (!digest)
            return status;
    }
    SignFailure failure = SignFailure::None;
    const auto signature = SignDigest(key, options.hash, *digest, options.order, &failure);
    // Tested before the missing signature below, whose message would put the blame on OpenSSL
    // instead of on the key.
    if (failure == SignFailure::DoesNotVerify)
        return Fail("the signature made with " + DisplayPath(options.keyPath)
                    + " does not verify with its own public key, so the private key is damaged; nothing written");
    if (!signature)
        return Fail("OpenSSL could not sign " + DataName(data) + " with " + DisplayPath(options.keyPath));
    // `text` is filled only in the licence branch above, so it may be read only under the same
    // condition.
    const Bytes written = options.licence ? notation::LicenceFile(*text, *signature) : *signature;
    // Every file the command reads stays: its passphrase file, and each file
    // of the run, signed already or still to be read; so does every other
    // signature of the run, through whatever link leads there.
    std::vector<pair::ProtectedFile> kept = KeptFiles(options.partnerPath, options.keyPath, data, {options.passin});
    if (options.files.size() > 1)
        for (const std::string &file : options.files)
            if (file != data) {
                // With a and b to sign, b and b.sig are kept while a.sig is written, and a and
                // a.sig while b.sig is. A path equal to `data` is skipped because the name made
                // from it is the output itself.
                kept.push_back({file, "the input"});
                kept.push_back({file + (options.licence ? ".lic" : ".sig"), "the signature of another file"});
            }
    std::string error;
    return WriteOutput(out, written, kept, error) ? 0 : Fail(error);
}

// Refuses every wrong combination before the key is loaded, so that no passphrase is asked for a
// run that cannot start.
int Sign(const UseOptions &options)
{
    // A licence file is always checked with this hash and this byte order, so one signed with
    // others would not verify.
    if (options.licence && (options.hash != HashKind::Sha256 || options.order != ByteOrder::CryptoApi))
        throw UsageProblem{"--licence signs with SHA-256 in the CryptoAPI byte order: leave out --hash and --byte-order"};
    const bool many = options.files.size() > 1;
    if (many && !options.out.empty())
        throw UsageProblem{"-o is for one file only: with several, each signature is written beside its file as FILE"
                           + std::string(options.licence ? ".lic" : ".sig")};
    if (many)
        for (const std::string &file : options.files)
            if (ReadsStandardInput(file))
                throw UsageProblem{"standard input (" + DisplayPath(file)
                                   + ") cannot be one of several files to sign: its signature has no name beside it"};
    int status = Failure;
    // One key, one passphrase and one derivation for all the files.
    const PkeyHolder key = KeyFor(options, true, status);
    if (!key)
        return status;
    if (!many)
        return SignOne(*key, options, options.files.front(), options.out);
    // Failure was only for a key that did not load. From here a file that fails does not stop the
    // ones after it, but it makes the whole run fail: with three files and the second unreadable,
    // the first and third are still signed and the status is Failure.
    status = 0;
    for (const std::string &file : options.files)
        if (SignOne(*key, options, file, file + (options.licence ? ".lic" : ".sig")) != 0)
            status = Failure;
    return status;
}

// The hint for a signature that matches only in the other byte order, or nothing.
std::string ByteOrderHint(const EVP_PKEY &key, const UseOptions &options, std::span<const std::uint8_t> digest,
                          std::span<const std::uint8_t> signature)
{
    // Tries the one order that was not asked for. When the default CryptoAPI order has failed and
    // big endian matches, the hint is to add --byte-order big. The text starts with a colon
    // because Verify appends it to its message, and it is empty when neither order matches.
    const bool big = options.order == ByteOrder::BigEndian;
    if (!VerifyDigest(key, options.hash, digest, signature, big ? ByteOrder::CryptoApi : ByteOrder::BigEndian))
        return {};
    return big ? ": the signature is in CryptoAPI byte order; leave out --byte-order big"
               : ": the signature is in big byte order; use --byte-order big";
}

// "signature ok", and with several keys which of them matched, by the
// fingerprint `info` prints; its answer lost, the check has not been told.
int SignatureOk(const UseOptions &options, std::size_t index, const EVP_PKEY &key)
{
    if (options.quiet)
        return 0;
    std::string line = "signature ok";
    if (options.keyPaths.size() > 1) {
        // The key has matched already, so trouble in working out its fingerprint does not change
        // the verdict; the line then says "unknown".
        base::Result<KeyBlob> blob = BlobOfPublicKey(key);
        const auto info = blob ? InspectKeyBlob(*blob) : std::nullopt;
        // `index` counts from 0 and the line from 1: index 1 of three keys prints "key 2 of 3".
        line += ": key " + std::to_string(index + 1) + " of " + std::to_string(options.keyPaths.size()) + ", "
                + DisplayPath(options.keyPaths[index]) + ", SHA-256 " + (info ? info->fingerprint : "unknown");
    }
    // puts may do no more than fill the buffer, so a full disk or a closed pipe can first show at
    // the flush.
    if (std::puts(line.c_str()) < 0 || std::fflush(stdout) != 0) {
        Fail("cannot write output: " + files::ErrnoText(errno));
        return CannotCheck;
    }
    return 0;
}

// Every key to try, loaded; or nothing, the failure reported: a key that
// cannot be read is a broken setup, not a forgery.
std::optional<std::vector<PkeyHolder>> KeysFor(const UseOptions &options)
{
    // Filled in the order of keyPaths, with no gaps: SignatureOk uses one index for both lists.
    std::vector<PkeyHolder> keys;
    for (const std::string &path : options.keyPaths) {
        // Needed for the call but not passed on: Verify answers CannotCheck when a key is missing,
        // whatever is stored here.
        int status = Failure;
        PkeyHolder key = UsableKey(path, false, "no usable key in ", status, options.passin);
        if (!key)
            return std::nullopt;
        keys.push_back(std::move(key));
    }
    return keys;
}

// Checks a licence file with its own signature block under each key in turn, and the first match
// decides. Damaged text, a file over the limit and a signature that does not match are verdicts on
// the licence; an unreadable file, one without a block or a failed hash is CannotCheck.
int VerifyLicence(const UseOptions &options, const std::vector<PkeyHolder> &keys)
{
    bool tooLong = false;
    std::string error;
    const auto file = ReadAtMost(options.data, notation::MaxLicenceFileBytes, tooLong, error);
    // Tested before the missing content, which would otherwise turn an overlong file into
    // CannotCheck.
    if (tooLong)
        return Fail(DataName(options.data) + " is too long for a licence file");
    if (!file) {
        Fail(error);
        return CannotCheck;
    }
    const notation::ReadLicence licence = notation::ReadLicenceFile(*file);
    if (licence.state == notation::ReadLicence::State::NoBlock) {
        Fail(DataName(options.data) + " holds no signature block (" + std::string(notation::LicenceBegin)
             + "): not a licence from 'sign --licence'; give a raw signature with --signature");
        return CannotCheck;
    }
    if (licence.state == notation::ReadLicence::State::Damaged)
        return Fail("the licence " + DataName(options.data) + " is not as signed: " + licence.problem);
    // Fixed, as the byte order below is: Verify has refused any other choice for a licence file.
    DataHash hash(HashKind::Sha256);
    std::optional<Bytes> digest;
    if (hash.Update(licence.canonical))
        digest = hash.Finish();
    if (!digest) {
        Fail("OpenSSL could not hash " + DataName(options.data));
        return CannotCheck;
    }
    // An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key, so a key of
    // another size is passed over without a check.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (licence.signature.size() == KeyBytes(*keys[i])
            && VerifyDigest(*keys[i], HashKind::Sha256, *digest, licence.signature, ByteOrder::CryptoApi))
            return SignatureOk(options, i, *keys[i]);
    return Fail("the signature of the licence " + DataName(options.data) + " does not match its text"
                + (keys.size() > 1 ? " under any of the " + std::to_string(keys.size()) + " keys" : ""));
}

// 0 the signature matches, 1 it does not, 2 it could not be checked: a
// licence check must tell a forgery from a broken setup.
int Verify(const UseOptions &options)
{
    RefuseBothStandardInput("--signature", options.signaturePath, "DATA", options.data,
                            ReadsStandardInput(options.signaturePath), ReadsStandardInput(options.data));
    // Refused rather than ignored, because VerifyLicence does not look at either option.
    if (options.signaturePath.empty() && (options.hash != HashKind::Sha256 || options.order != ByteOrder::CryptoApi))
        throw UsageProblem{"a licence file is signed with SHA-256 in the CryptoAPI byte order: leave out --hash and "
                           "--byte-order, or give the raw signature with --signature"};
    // Loaded before the signature is read, since the longest key sets how much of it to read.
    const std::optional<std::vector<PkeyHolder>> keys = KeysFor(options);
    if (!keys)
        return CannotCheck;
    if (options.signaturePath.empty())
        return VerifyLicence(options, *keys);
    // With a 1024-bit and a 2048-bit key the signatures are 128 and 256 bytes long, so up to 256
    // bytes are read. A longer file cannot be a signature by any of these keys.
    std::size_t longest = 0;
    for (const PkeyHolder &key : *keys)
        longest = std::max(longest, KeyBytes(*key));
    bool tooLong = false;
    std::string error;
    const auto signature = ReadAtMost(options.signaturePath, longest, tooLong, error);
    if (!signature && !tooLong) {
        Fail(error);
        return CannotCheck;
    }
    int status = Failure;
    // Hashed even when the signature is known to be too long, so that data that cannot be read
    // gives CannotCheck and not a mismatch.
    const auto digest = DigestOf(options.data, options.hash, status);
    if (!digest)
        return CannotCheck;
    const std::string what = "the signature in " + DataName(options.signaturePath) + " does not match "
                             + DataName(options.data);
    // Only a signature that was too long is still missing here; a read error has returned above.
    if (!signature)
        return Fail(what);
    for (std::size_t i = 0; i < keys->size(); ++i)
        if (VerifyDigest(*(*keys)[i], options.hash, *digest, *signature, options.order))
            return SignatureOk(options, i, *(*keys)[i]);
    // The byte order hint is worked out for a single key only.
    if (keys->size() > 1)
        return Fail(what + " under any of the " + std::to_string(keys->size()) + " keys");
    return Fail(what + ByteOrderHint(*keys->front(), options, *digest, *signature));
}

int Encrypt(const UseOptions &options)
{
    int status = Failure;
    const PkeyHolder key = KeyFor(options, false, status);
    if (!key)
        return status;
    // Depends on key and padding: a 2048-bit key has k = 256, which leaves 245 bytes with PKCS#1
    // v1.5 and 214 with OAEP.
    const std::size_t limit = MaxPlaintext(*key, options.padding);
    bool tooLong = false;
    std::string error;
    const auto plain = ReadAtMost(options.data, limit, tooLong, error);
    // Comes before the general read failure so that the user learns the limit.
    if (tooLong)
        return Fail(DataName(options.data) + " is too long: a " + std::to_string(EVP_PKEY_get_bits(key.get()))
                    + "-bit key encrypts at most " + std::to_string(limit) + " bytes with "
                    + PaddingName(options.padding) + " padding");
    if (!plain)
        return Fail(error);
    const auto cipher = EncryptBlock(*key, options.padding, *plain, options.order);
    if (!cipher)
        return Fail("OpenSSL could not encrypt " + DataName(options.data));
    return WriteOutput(options.out, *cipher, Kept(options), error) ? 0 : Fail(error);
}

// Takes one block of exactly the key's length and writes only after it has been decrypted, so a
// failure leaves no partial output.
int Decrypt(const UseOptions &options)
{
    int status = Failure;
    const PkeyHolder key = KeyFor(options, true, status);
    if (!key)
        return status;
    const std::size_t size = KeyBytes(*key);
    bool tooLong = false;
    std::string error;
    const auto cipher = ReadAtMost(options.data, size, tooLong, error);
    if (!cipher && !tooLong)
        return Fail(error);
    // Too long and too short meet here: for a 2048-bit key 255 and 257 bytes are both refused, and
    // only 256 go on to OpenSSL.
    if (!cipher || cipher->size() != size)
        return Fail("cannot decrypt " + DataName(options.data) + ": a ciphertext of this key is exactly "
                    + std::to_string(size) + " bytes long");
    const auto plain = DecryptBlock(*key, options.padding, *cipher, options.order);
    if (!plain)
        return Fail("cannot decrypt " + DataName(options.data) + ": it was not encrypted to this key with "
                    + PaddingName(options.padding) + " padding in this byte order, or it is damaged");
    // What was encrypted was meant for the private key's owner alone.
    return WriteOutput(options.out, *plain, Kept(options), error, files::FileAccess::OwnerOnly) ? 0 : Fail(error);
}

// For sign and verify. Both need the same choice, because a signature over one hash does not
// verify against the other.
void AddHash(CLI::App &command, UseOptions &options)
{
    AddChoice(command, "--hash", options.hash, {{"sha256", HashKind::Sha256}, {"sha1", HashKind::Sha1}},
              "the hash signed: sha256 (default) or sha1")
        ->type_name("HASH");
}

// For encrypt and decrypt, which must be given the same padding for a ciphertext to open again.
void AddPadding(CLI::App &command, UseOptions &options)
{
    AddChoice(command, "--padding", options.padding, {{"pkcs1", Padding::Pkcs1}, {"oaep", Padding::Oaep}},
              "pkcs1 (default, as CryptEncrypt) or oaep (its CRYPT_OAEP, SHA-1)")
        ->type_name("PADDING");
}

// What a command takes beside its key: sign many files, verify many keys.
enum class Takes { OneOfEach, ManyFiles, ManyKeys };

// Adds what all four commands share. `keyOption` decides which half of the pair the command uses
// and so which file is the partner; `output` is false for verify, which writes no file and so
// needs neither --out nor a partner to keep.
void AddCommon(CLI::App &command, UseOptions &options, const char *keyOption, const char *dataHelp, bool output,
               Takes takes = Takes::OneOfEach)
{
    // The string_view makes this compare the text; == on two char pointers would compare
    // addresses.
    const bool isPrivate = std::string_view(keyOption) == "--private";
    // Set before the options are added, because capture_default_str takes the value held at that
    // moment for the help.
    options.keyPath = isPrivate ? pair::DefaultPrivateKeyFile : pair::DefaultPublicKeyFile;
    options.keyIsPrivate = isPrivate;
    options.partnerPath = isPrivate ? pair::DefaultPublicKeyFile : pair::DefaultPrivateKeyFile;
    // keyPaths is left empty here, and UseCommand puts the default in after parsing. Each use of
    // the option takes one file, so the DATA argument after it is not swallowed as another key.
    if (takes == Takes::ManyKeys)
        command
            .add_option(keyOption, options.keyPaths,
                        "a key file: a key blob or any key import reads (default " + options.keyPath
                            + "); again for each further key to try, up to " + std::to_string(MaxVerifyKeys))
            ->type_name("FILE")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    else
        command.add_option(keyOption, options.keyPath, "the key file: a key blob or any key import reads")
            ->capture_default_str()
            ->type_name("FILE");
    // Built in place because it needs the command, and it remembers the address of options.passin
    // for its Check.
    options.passinOption.emplace(command, options.passin);
    if (output)
        command.add_option(isPrivate ? "--public" : "--private", options.partnerPath,
                           "the other file of the pair, which --out never replaces")
            ->capture_default_str()
            ->type_name("FILE");
    AddChoice(command, "--byte-order", options.order, {{"capi", ByteOrder::CryptoApi}, {"big", ByteOrder::BigEndian}},
              "capi (default: least significant byte first, as CryptoAPI) or big (OpenSSL, .NET)")
        ->type_name("ORDER");
    if (output)
        command.add_option("-o,--out", options.out, "write there instead of standard output (- for standard output)")
            ->type_name("FILE");
    // Required, so `files` has at least one entry when Sign takes its front.
    if (takes == Takes::ManyFiles)
        command.add_option("FILE", options.files, dataHelp)->required();
    else
        command.add_option("DATA", options.data, dataHelp)->required();
}

// Registers one command: `add` binds its options now, and the returned closure settles and checks
// them after parsing, then calls `run`. The rules that several commands share are kept there, so
// the run functions can rely on them.
Command UseCommand(CLI::App &app, const char *name, const char *help, int (*run)(const UseOptions &),
                   const std::function<void(CLI::App &, UseOptions &)> &add)
{
    // Shared with the closure, because CLI11 fills the fields and the command runs after this
    // function has returned.
    auto options = std::make_shared<UseOptions>();
    CLI::App *command = app.add_subcommand(name, help);
    add(*command, *options);
    return {command, [options, run] {
                options->passinOption->Check();
                // Lets the code that looks at `data` see a single file to sign. With several files
                // it stays empty, and Sign works from `files`.
                if (options->files.size() == 1)
                    options->data = options->files.front();
                if (options->keyPaths.size() > MaxVerifyKeys)
                    throw UsageProblem{"--public given " + std::to_string(options->keyPaths.size())
                                       + " times: verify tries at most " + std::to_string(MaxVerifyKeys) + " keys"};
                // After this there is at least one key path, so KeysFor returns at least one key
                // and Verify may use the front one. The other commands get an entry too and do not
                // read it.
                if (options->keyPaths.empty())
                    options->keyPaths.push_back(options->keyPath);
                // Standard input can serve the passphrase or the data, not both. This is settled
                // before `run`, which would already have read from it while loading the key.
                if (PassinReadsStandardInput(options->passin)) {
                    std::vector<std::pair<std::string, std::string>> inputs = {{"DATA", options->data},
                                                                               {"--signature", options->signaturePath}};
                    for (const std::string &file : options->files)
                        inputs.emplace_back("FILE", file);
                    for (const auto &[name, path] : inputs)
                        RefuseBothStandardInput("--passin", options->passin, name, path, true, ReadsStandardInput(path));
                }
                return run(*options);
            }};
}

} // namespace

Command AddSign(CLI::App &app)
{
    return UseCommand(app, "sign",
                      "Sign files with RSA PKCS#1 v1.5 over their hash: the raw signature, or with --licence the "
                      "licence file (the text and its signature block); several files with one key load, each "
                      "written beside its file as FILE.sig or FILE.lic.",
                      Sign, [](CLI::App &command, UseOptions &options) {
                          AddHash(command, options);
                          command.add_flag("--licence", options.licence,
                                           "write the licence file: the text, then its signature block (SHA-256, "
                                           "CryptoAPI byte order) over its lines less their trailing blanks");
                          // The `true` adds --out and the --public partner; ManyFiles makes the
                          // argument a list.
                          AddCommon(command, options, "--private",
                                    "the files to sign; - for standard input when there is one", true,
                                    Takes::ManyFiles);
                      });
}

Command AddVerify(CLI::App &app)
{
    return UseCommand(app, "verify",
                      "Check a raw RSA PKCS#1 v1.5 signature of a file, or without --signature a licence file: "
                      "'signature ok' and status 0; status 1 when it does not match, 2 when it could not be checked.",
                      Verify, [](CLI::App &command, UseOptions &options) {
                          AddHash(command, options);
                          command
                              .add_option("--signature", options.signaturePath,
                                           "the raw signature; - for standard input (without it, DATA is a licence "
                                           "file from sign --licence)")
                              ->type_name("FILE");
                          command.add_flag("-q,--quiet", options.quiet, "print no line on success");
                          // No output, so no partner option; ManyKeys lets --public be repeated
                          // for a rotation of keys.
                          AddCommon(command, options, "--public",
                                    "the signed file or the licence file; - for standard input", false,
                                    Takes::ManyKeys);
                      });
}

Command AddEncrypt(CLI::App &app)
{
    return UseCommand(app, "encrypt", "Encrypt a short file (up to k-11 bytes, k-42 with OAEP) to the public key.",
                      Encrypt, [](CLI::App &command, UseOptions &options) {
                          AddPadding(command, options);
                          // The public key does the work here, so the partner option is --private,
                          // and the private key file is what --out must not replace.
                          AddCommon(command, options, "--public", "the plaintext; - for standard input", true);
                      });
}

Command AddDecrypt(CLI::App &app)
{
    return UseCommand(app, "decrypt", "Decrypt one ciphertext with the private key; writes nothing when it fails.",
                      Decrypt, [](CLI::App &command, UseOptions &options) {
                          AddPadding(command, options);
                          // The mirror of encrypt: the private key is loaded and the partner
                          // option is --public.
                          AddCommon(command, options, "--private", "the ciphertext; - for standard input", true);
                      });
}

} // namespace cli
