// The key pair itself: generate, show, info, export and import.
#include "Commands.h"

#include "Crypt_RSA.h"
#include "InfoJson.h"
#include "KeyContent.h"
#include "KeyConvert.h"
#include "KeyNotations.h"
#include "Passin.h"

#include <cstdio>
#include <map>
#include <memory>

using notation::DelphiLineLimit;
using notation::KeyNotation;
using notation::KeyText;
using notation::LongestLine;
using notation::MaxWrap;
using notation::NameProblem;

namespace cli {

namespace {

CLI::Option *AddKeyFileOptions(CLI::App &command, std::string &publicPath, std::string &privatePath)
{
    // No short forms: -p would not say which of the two files it names.
    command.add_option("--public", publicPath, "the public key file")->capture_default_str()->type_name("FILE");
    return command.add_option("--private", privatePath, "the private key file")->capture_default_str()->type_name("FILE");
}

struct GenerateOptions {
    unsigned bits = 2048;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    bool force = false;
    bool quiet = false;
};

// What a writer's answer means on the command line; 0 when the pair was written.
int PairWritten(GenerateResult result, bool lonePrivateKey, const std::string &error)
{
    switch (result) {
    case GenerateResult::Generated:
        return 0;
    case GenerateResult::Declined:
        return Fail(WithoutForce(error, lonePrivateKey));
    case GenerateResult::NotGenerated:
        break;
    }
    return Fail(error);
}

int Generate(const GenerateOptions &options)
{
    const std::uint32_t sizeFlags = KeySizeFlagWord(options.bits);
    KeyBlob newPublic;
    KeyBlob newPrivate;
    std::string error;
    bool lonePrivateKey = false;
    const auto confirm = [&](const WriteDecision &question) {
        lonePrivateKey = question.lonePrivateKey;
        return options.force;
    };
    const GenerateResult result =
        GenerateKeyFiles(options.publicPath, options.privatePath, sizeFlags, confirm, newPublic, newPrivate, &error);
    if (const int status = PairWritten(result, lonePrivateKey, error))
        return status;
    const int status = options.quiet ? 0
                                     : Report("generated a " + std::to_string(KeyBitsFromFlagWord(sizeFlags))
                                              + "-bit key pair: " + DisplayPath(options.publicPath) + ", "
                                              + DisplayPath(options.privatePath));
    if (options.bits == 512)
        Warn("512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters");
    else if (options.bits == 1024)
        Warn("1024 bits is below today's minimum of 2048 bits for new keys (NIST SP 800-131A)");
    return status;
}

struct ShowOptions {
    KeyNotation notation = KeyNotation::CppArray;
    std::string which = "both";
    std::string name;
    bool named = false; // --name was given, even as ''
    std::size_t wrap = 0;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
};

int Show(const ShowOptions &options)
{
    if (options.named) {
        if (const auto problem = NameProblem(options.notation, options.name))
            throw UsageProblem{"--name: " + *problem};
        if (options.which == "both")
            throw UsageProblem{"--name names one key: add --key public or --key private"};
    }
    std::vector<LoadedKey> keys;
    if (options.which == "both") {
        // Both keys, as the window shows them: never a pair that is not one.
        const KeyPairFiles pair = LoadKeyPair(options.publicPath, options.privatePath);
        if (pair.state == KeyPairState::Blocked || pair.state == KeyPairState::Mismatched
            || pair.state == KeyPairState::Damaged)
            return Fail(pair.problem);
        keys = {{options.publicPath, pair.publicKey, {}}, {options.privatePath, pair.privateKey, {}}};
        if (const keyfiles::Location at = keyfiles::Locate(options.privatePath); at.exists)
            WarnIfOthersCanRead(options.privatePath, at.entry, pair.privateKey);
    } else {
        // One key needs only its own file; but of two halves that are not one
        // key, neither is handed out.
        const KeyPairFiles pair = LoadKeyPair(options.publicPath, options.privatePath);
        if (pair.state == KeyPairState::Mismatched || pair.state == KeyPairState::Damaged)
            return Fail(pair.problem);
        keys.push_back(Load(options.which == "public" ? options.publicPath : options.privatePath));
    }
    // One key is for embedding: it must be a sound key of that kind, and a
    // build must never get the private key as the public one.
    if (options.which != "both") {
        if (const auto refusal =
                NotASoundKey(keys.front(), options.which == "private" ? KeyKind::PrivateKey : KeyKind::PublicKey))
            return Fail(*refusal);
    }
    for (const LoadedKey &key : keys) {
        if (!key.unreadable.empty())
            return Fail(CannotRead(key));
        if (!HasKey(key.blob))
            return Fail("no key in " + DisplayPath(key.path) + " (missing or empty)");
    }
    bool tooLongForDelphi = false;
    for (const LoadedKey &key : keys) {
        const std::string text = KeyText(key.blob, options.notation, {options.name, options.wrap});
        std::printf("%s\n", text.c_str());
        tooLongForDelphi = tooLongForDelphi || LongestLine(text) > DelphiLineLimit;
    }
    if (options.notation == KeyNotation::DelphiArray && tooLongForDelphi)
        Warn("a line above is longer than 1023 characters, which Delphi's compiler refuses (F2069); "
             "--wrap 16 breaks it into short lines");
    return 0;
}

struct InfoOptions {
    std::vector<std::string> files;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    bool json = false;
};

// What a file that info could not use holds, for --json.
KeyFileFacts Unreadable(const std::string &path, const KeyContent &content, const std::string &what)
{
    const bool damaged = content.kind == KeyKind::DamagedPublicKey || content.kind == KeyKind::DamagedPrivateKey;
    return {path, damaged ? KeyFileKind::Damaged : KeyFileKind::NotAKey, 0, {}, {}, what};
}

int Info(const InfoOptions &options)
{
    const std::vector<std::string> files =
        options.files.empty() ? std::vector<std::string>{options.publicPath, options.privatePath} : options.files;
    const bool text = !options.json;
    std::vector<KeyFileFacts> facts;
    int status = 0;
    std::vector<std::pair<std::string, KeyBlobInfo>> publicKeys;
    std::vector<std::pair<std::string, KeyBlobInfo>> privateKeys;
    for (const std::string &file : files) {
        const LoadedKey key = Load(file);
        const auto info = InspectKeyBlob(key.blob);
        const auto numbers = PublicNumbersOf(key.blob);
        if (!info || !numbers) {
            const KeyContent content = ReadKeyContent(key.blob);
            const std::string what = !key.unreadable.empty()           ? "unreadable (" + key.unreadable + ")"
                                     : content.kind == KeyKind::Nothing ? "unreadable (missing or empty)"
                                                                        : DescribeContent(content);
            status = Fail(DisplayPath(file) + ": " + what);
            facts.push_back(Unreadable(file, content, what));
            continue;
        }
        const bool isPrivate = info->type == KeyBlobType::PrivateKeyBlob;
        if (text) {
            std::printf("%s: %s key, %d bits, SHA-256 %s\n", DisplayPath(file).c_str(), isPrivate ? "private" : "public",
                        info->bits, info->fingerprint.c_str());
            // The way `openssl rsa -text` and `openssl rsa -modulus` print them.
            std::printf("  publicExponent: %s (0x%s)\n  Modulus=%s\n", numbers->exponent.c_str(),
                        numbers->exponentHex.c_str(), numbers->modulusHex.c_str());
        }
        facts.push_back({file, isPrivate ? KeyFileKind::Private : KeyFileKind::Public, info->bits, numbers->exponent,
                         info->fingerprint, {}});
        (isPrivate ? privateKeys : publicKeys).emplace_back(file, *info);
    }
    std::optional<PairFacts> pairFacts;
    if (publicKeys.size() == 1 && privateKeys.size() == 1) {
        const bool pair = publicKeys[0].second.fingerprint == privateKeys[0].second.fingerprint;
        pairFacts = PairFacts{publicKeys[0].first, privateKeys[0].first, pair};
        const std::string both = DisplayPath(publicKeys[0].first) + " and " + DisplayPath(privateKeys[0].first);
        if (!pair)
            status = Fail(both + " do not form a pair");
        else if (text)
            std::printf("%s form one pair\n", both.c_str());
    }
    if (options.json)
        std::fputs(InfoJson(facts, pairFacts).c_str(), stdout);
    return status;
}

struct ExportOptions {
    bool privateKey = false;
    KeyFormat format = KeyFormat::Pem;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    std::string out;
};

int Export(const ExportOptions &options)
{
    const LoadedKey key = Load(options.privateKey ? options.privatePath : options.publicPath);
    if (!key.unreadable.empty())
        return Fail(CannotRead(key));
    std::string why;
    const PkeyHolder pkey = KeyFromBlob(key.blob, options.privateKey, why);
    if (!pkey)
        return Fail("cannot export " + DisplayPath(key.path) + ": " + (HasKey(key.blob) ? why : "missing or empty"));
    const auto encoded = options.privateKey ? ExportPrivateKey(*pkey, options.format)
                                            : ExportPublicKey(*pkey, options.format);
    if (!encoded)
        return Fail("OpenSSL could not encode the key in " + DisplayPath(key.path));
    // A private key on disk gets what a private key file gets.
    const FileAccess access = options.privateKey ? FileAccess::OwnerOnly : FileAccess::Usual;
    std::string error;
    return WriteOutput(options.out, *encoded, KeptFiles(options.publicPath, options.privatePath), error, access)
               ? 0
               : Fail(error);
}

struct ImportOptions {
    std::string keyFile;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    std::string passin;
    bool force = false;
    bool quiet = false;
};

// Writes an imported pair by the rules generate follows, through the same writer.
int WriteImportedPair(const ImportOptions &options, const ImportedPair &pair)
{
    const auto imported = [&pair](KeyBlob &publicKey, KeyBlob &privateKey, std::string *) {
        publicKey = pair.publicBlob;
        privateKey = pair.privateBlob;
        return true;
    };
    KeyBlob publicKey;
    KeyBlob privateKey;
    std::string error;
    bool lonePrivateKey = false;
    const auto confirm = [&](const WriteDecision &question) {
        lonePrivateKey = question.lonePrivateKey;
        return options.force;
    };
    const GenerateResult result =
        StoreNewKeyPair(options.publicPath, options.privatePath, imported, confirm, publicKey, privateKey, &error);
    if (const int status = PairWritten(result, lonePrivateKey, error))
        return status;
    if (options.quiet)
        return 0;
    return Report("imported a " + std::to_string(GetKeyLength(pair.privateBlob)) + "-bit key pair: "
                  + DisplayPath(options.publicPath) + ", " + DisplayPath(options.privatePath));
}

// A public key alone becomes the public key file alone: where there is no
// public key yet or a public key is replaced, and never beside a private key
// of another pair.
int WriteImportedPublicKey(const ImportOptions &options, const KeyBlob &publicBlob)
{
    std::string error;
    const GenerateResult result =
        StorePublicKeyFile(options.publicPath, options.privatePath, publicBlob, ForceAnswers(options.force), &error);
    if (const int status = PairWritten(result, false, error))
        return status;
    if (options.quiet)
        return 0;
    return Report("imported a " + std::to_string(GetKeyLength(publicBlob)) + "-bit public key: "
                  + DisplayPath(options.publicPath));
}

// What a key in a format import does not read is, and the command that
// turns it into one it reads, in one sentence; nothing for other keys.
std::optional<std::string> ForeignKeyAdvice(std::span<const std::uint8_t> encoded, const std::string &keyFile)
{
    const std::string file = keyFile == "-" ? "FILE" : DisplayPath(keyFile);
    const KeyKind kind = ReadKeyContent(encoded).kind;
    switch (kind) {
    case KeyKind::PuttyPrivateKey:
    case KeyKind::SshComPrivateKey:
        return std::string(kind == KeyKind::PuttyPrivateKey ? "it is a PuTTY private key" : "it is an SSH.com private key")
               + "; 'puttygen " + file + " -O private-openssh -o key.pem' writes it as PEM, which import reads";
    case KeyKind::GnuPgAgentKey:
        return "it is a key from gpg-agent's own store, which import does not read";
    case KeyKind::PvkPrivateKey:
        // Its RC4 is in OpenSSL 3's legacy provider; asked before any passphrase.
        if (IsEncryptedPvk(encoded))
            return "it is an encrypted PVK private key, whose RC4 cipher OpenSSL keeps in its legacy provider; "
                   "'openssl pkey -inform PVK -provider legacy -provider default -in "
                   + file + " -out key.pem' writes it as PEM, which import reads";
        break;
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
    case OpenSshKey::PublicKey:
        return "it is a public key in OpenSSH's own format; 'ssh-keygen -e -m PKCS8 -f " + file
               + "' prints it as PEM, which import reads";
    case OpenSshKey::None:
        break;
    }
    return std::nullopt;
}

int Import(const ImportOptions &options)
{
    if (ReadsStandardInput(options.keyFile) && PassinReadsStandardInput(options.passin))
        throw UsageProblem{"--passin " + DisplayPath(options.passin) + " and KEYFILE " + DisplayPath(options.keyFile)
                           + " cannot both be standard input"};
    // What would be refused whatever the key turns out to be, before anything is read.
    const WriteDecision first = DecideNewPair(ReadPairOnDisk(options.publicPath, options.privatePath));
    if (first.verdict == WriteVerdict::Refuse)
        return Fail(first.reason);
    Passphrase given;
    std::string error;
    if (!options.passin.empty() && !ReadPassphrase(options.passin, given, error))
        return Fail(error);
    bool tooLong = false;
    const auto encoded = ReadAtMost(options.keyFile, MaxKeyFileBytes, tooLong, error);
    if (!encoded)
        return Fail(tooLong ? "cannot import " + DataName(options.keyFile) + ": over 1 MiB, too large to be a key"
                            : error);
    if (!ReadsStandardInput(options.keyFile)) {
        if (const keyfiles::Location at = keyfiles::Locate(options.keyFile); at.exists)
            WarnIfOthersCanRead(options.keyFile, at.entry, *encoded);
    }
    if (const auto advice = ForeignKeyAdvice(*encoded, options.keyFile))
        return Fail("cannot import " + DataName(options.keyFile) + ": " + *advice);
    const PublicImportResult publicKey = ImportPublicKey(*encoded);
    if (publicKey.decoded && !publicKey.publicBlob)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + publicKey.refusal);
    if (publicKey.publicBlob)
        return WriteImportedPublicKey(options, *publicKey.publicBlob);
    // Refuse before asking for a passphrase that could not be used anyway;
    // the writer asks the same rule again under its lock.
    const WriteDecision decision = DecideNewPair(ReadPairOnDisk(options.publicPath, options.privatePath));
    if (decision.verdict == WriteVerdict::Refuse)
        return Fail(decision.reason);
    if (decision.verdict == WriteVerdict::Ask && !options.force)
        return Fail(WithoutForce(decision.reason, decision.lonePrivateKey));
    TerminalAnswer answer{TerminalOutcome::Typed, 0, {}};
    const ImportResult imported = ImportPrivateKey(*encoded, [&]() -> std::optional<SecretString> {
        if (!options.passin.empty())
            return given.text;
        answer = PassphraseFromTerminal("Passphrase for " + DataName(options.keyFile) + ": ", given);
        if (answer.outcome != TerminalOutcome::Typed)
            return std::nullopt;
        return given.text;
    });
    // A prompt that ended without a passphrase is never taken for an empty one.
    if (answer.outcome == TerminalOutcome::Interrupted) {
        Fail("interrupted; nothing was written");
        EndBySignal(answer.signal);
    }
    if (answer.outcome == TerminalOutcome::Failed)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + answer.problem);
    if (!imported.pair)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + imported.refusal);
    return WriteImportedPair(options, *imported.pair);
}

struct PublicFromPrivateOptions {
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    bool force = false;
    bool quiet = false;
};

int PublicFromPrivate(const PublicFromPrivateOptions &options)
{
    if (const keyfiles::LoadedFile file = keyfiles::LoadFile(options.privatePath); file.location.exists)
        WarnIfOthersCanRead(options.privatePath, file.location.entry, file.blob);
    std::string error;
    const GenerateResult result =
        RebuildPublicKeyFile(options.privatePath, options.publicPath, ForceAnswers(options.force), &error);
    if (const int status = PairWritten(result, false, error))
        return status;
    if (options.quiet)
        return 0;
    return Report("wrote the public key of " + DisplayPath(options.privatePath) + " to "
                  + DisplayPath(options.publicPath));
}

} // namespace

Command AddGenerate(CLI::App &app)
{
    auto options = std::make_shared<GenerateOptions>();
    CLI::App *command = app.add_subcommand(
        "generate", "Create a key pair and write both key files. Refuses when both files already hold "
                    "something, and, unless --force is given, when one holds anything but a public key alone.");
    command->add_option("-b,--bits", options->bits, "key length: 512, 1024, 2048 (default), 3072 or 4096; "
                                                    "512 and 1024 are weak and warned about")
        ->check(OneOf({"512", "1024", "2048", "3072", "4096"}))
        ->type_name("BITS");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("-f,--force", options->force,
                      "replace a file that holds something other than a public key alone");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    return {command, [options] { return Generate(*options); }};
}

Command AddPublicFromPrivate(CLI::App &app)
{
    auto options = std::make_shared<PublicFromPrivateOptions>();
    CLI::App *command = app.add_subcommand(
        "public-from-private", "Rebuild a missing or empty public key file from its private key file.");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("-f,--force", options->force, "replace a public key file that holds something else");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    return {command, [options] { return PublicFromPrivate(*options); }};
}

Command AddShow(CLI::App &app)
{
    auto options = std::make_shared<ShowOptions>();
    CLI::App *command = app.add_subcommand(
        "show", "Print the keys as the key window shows them, public first, one a line; or named and wrapped.");
    AddChoice(*command, "--notation", options->notation,
              {{"cpp", KeyNotation::CppArray},
               {"delphi", KeyNotation::DelphiArray},
               {"ascii", KeyNotation::LetterHex},
               {"csharp", KeyNotation::CSharpArray}},
              "cpp (default), delphi, csharp or ascii")
        ->type_name("NOTATION");
    command->add_option("--key", options->which, "public, private or both (default)")
        ->check(OneOf({"public", "private", "both"}))
        ->type_name("KEY");
    CLI::Option *name = command->add_option("--name", options->name,
                                            "the array's identifier instead of the window's (one key only)")
                            ->type_name("NAME");
    command->add_option("--wrap", options->wrap, "N bytes a line, so that no line is over 1023 characters")
        ->check(WholeNumber(1, MaxWrap))
        ->type_name("N");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    return {command, [options, name] {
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
    command->add_option("FILE", options->files, "key files (default: the --public and --private files)");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("--json", options->json, "print one JSON object instead of text");
    return {command, [options, command] {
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
        "export", "Write a key as PEM or DER: the public key as SubjectPublicKeyInfo, the private key as "
                  "unencrypted PKCS#8.");
    AddChoice(*command, "--key", options->privateKey, {{"public", false}, {"private", true}},
              "public (default) or private")
        ->type_name("KEY");
    AddChoice(*command, "--format", options->format, {{"pem", KeyFormat::Pem}, {"der", KeyFormat::Der}},
              "pem (default) or der")
        ->type_name("FORMAT");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_option("-o,--out", options->out, "write there instead of standard output (- for standard output)")
        ->type_name("FILE");
    return {command, [options] { return Export(*options); }};
}

Command AddImport(CLI::App &app)
{
    auto options = std::make_shared<ImportOptions>();
    CLI::App *command = app.add_subcommand(
        "import", "Turn an RSA private key in PEM or DER (PKCS#1 or PKCS#8, encrypted or not) into the key "
                  "files, by the rules generate follows; or an RSA public key (SubjectPublicKeyInfo or PKCS#1) "
                  "into the public key file alone.");
    command->add_option("KEYFILE", options->keyFile, "the key to import; - for standard input")->required();
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    CLI::Option *passin =
        command->add_option("--passin", options->passin,
                            "the passphrase of an encrypted key from file:PATH (its first line), env:VAR or fd:N, "
                            "instead of the terminal")
            ->type_name("SOURCE");
    command->add_flag("-f,--force", options->force,
                      "replace a file that holds something other than a public key alone");
    command->add_flag("-q,--quiet", options->quiet, "print no line on success");
    return {command, [options, passin] {
                if (passin->count() && options->passin.empty())
                    throw UsageProblem{"--passin must be file:PATH, env:VAR or fd:N"};
                return Import(*options);
            }};
}

} // namespace cli
