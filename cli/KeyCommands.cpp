// The key pair itself: generate, show, info, export and import.
#include "Commands.h"

#include "Crypt_RSA.h"
#include "KeyContent.h"
#include "KeyConvert.h"
#include "KeyNotations.h"

#include <cstdio>
#include <map>
#include <memory>

namespace cli {

namespace {

CLI::Option *AddKeyFileOptions(CLI::App &command, std::string &publicPath, std::string &privatePath)
{
    command.add_option("--public", publicPath, "the public key file")->capture_default_str()->type_name("FILE");
    return command.add_option("--private", privatePath, "the private key file")->capture_default_str()->type_name("FILE");
}

struct GenerateOptions {
    unsigned bits = 2048;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
    bool force = false;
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
    std::printf("generated a %u-bit key pair: %s, %s\n", KeyBitsFromFlagWord(sizeFlags),
                DisplayPath(options.publicPath).c_str(), DisplayPath(options.privatePath).c_str());
    if (options.bits == 512)
        Warn("512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters");
    else if (options.bits == 1024)
        Warn("1024 bits is below today's minimum of 2048 bits for new keys (NIST SP 800-131A)");
    return 0;
}

struct ShowOptions {
    KeyNotation notation = KeyNotation::CppArray;
    std::string which = "both";
    std::string name;
    std::size_t wrap = 0;
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
};

int Show(const ShowOptions &options)
{
    if (!options.name.empty()) {
        if (options.which == "both")
            throw UsageProblem{"--name names one key: add --key public or --key private"};
        if (const auto problem = NameProblem(options.notation, options.name))
            throw UsageProblem{"--name: " + *problem};
    }
    std::vector<LoadedKey> keys;
    if (options.which == "both") {
        // Both keys, as the window shows them: never a pair that is not one.
        const KeyPairFiles pair = LoadKeyPair(options.publicPath, options.privatePath);
        if (pair.state == KeyPairState::Blocked || pair.state == KeyPairState::Mismatched
            || pair.state == KeyPairState::Damaged)
            return Fail(pair.problem);
        keys = {{options.publicPath, pair.publicKey, {}}, {options.privatePath, pair.privateKey, {}}};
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

int Info(const std::vector<std::string> &files)
{
    if (files.empty())
        throw UsageProblem{"info needs at least one file"};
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
            std::printf("%s: %s\n", DisplayPath(file).c_str(), what.c_str());
            status = Failure;
            continue;
        }
        const bool isPrivate = info->type == KeyBlobType::PrivateKeyBlob;
        std::printf("%s: %s key, %d bits, SHA-256 %s\n", DisplayPath(file).c_str(), isPrivate ? "private" : "public", info->bits,
                    info->fingerprint.c_str());
        // The way `openssl rsa -text` and `openssl rsa -modulus` print them.
        std::printf("  publicExponent: %s (0x%s)\n  Modulus=%s\n", numbers->exponent.c_str(),
                    numbers->exponentHex.c_str(), numbers->modulusHex.c_str());
        (isPrivate ? privateKeys : publicKeys).emplace_back(DisplayPath(file), *info);
    }
    if (publicKeys.size() == 1 && privateKeys.size() == 1) {
        const bool pair = publicKeys[0].second.fingerprint == privateKeys[0].second.fingerprint;
        std::printf("%s and %s %s\n", publicKeys[0].first.c_str(), privateKeys[0].first.c_str(),
                    pair ? "form one pair" : "do not form a pair");
        if (!pair)
            status = Failure;
    }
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
    bool force = false;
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
    std::printf("imported a %d-bit key pair: %s, %s\n", GetKeyLength(pair.privateBlob),
                DisplayPath(options.publicPath).c_str(), DisplayPath(options.privatePath).c_str());
    return 0;
}

int Import(const ImportOptions &options)
{
    // Refuse before asking for a passphrase that could not be used anyway;
    // the writer asks the same rule again under its lock.
    const WriteDecision decision = DecideNewPair(ReadPairOnDisk(options.publicPath, options.privatePath));
    if (decision.verdict == WriteVerdict::Refuse)
        return Fail(decision.reason);
    if (decision.verdict == WriteVerdict::Ask && !options.force)
        return Fail(WithoutForce(decision.reason, decision.lonePrivateKey));
    bool tooLong = false;
    std::string error;
    const auto encoded = ReadAtMost(options.keyFile, MaxKeyFileBytes, tooLong, error);
    if (!encoded)
        return Fail(tooLong ? "cannot import " + DataName(options.keyFile) + ": over 1 MiB, too large to be a key"
                            : error);
    const ImportResult imported = ImportPrivateKey(
        *encoded, [&] { return PassphraseFromTerminal("Passphrase for " + DataName(options.keyFile) + ": "); });
    if (!imported.pair)
        return Fail("cannot import " + DataName(options.keyFile) + ": " + imported.refusal);
    return WriteImportedPair(options, *imported.pair);
}

struct PublicFromPrivateOptions {
    std::string publicPath = "public.key";
    std::string privatePath = "private.key";
};

int PublicFromPrivate(const PublicFromPrivateOptions &options)
{
    std::string error;
    if (!RebuildPublicKeyFile(options.privatePath, options.publicPath, &error))
        return Fail(error);
    std::printf("wrote the public key of %s to %s\n", DisplayPath(options.privatePath).c_str(),
                DisplayPath(options.publicPath).c_str());
    return 0;
}

} // namespace

Command AddGenerate(CLI::App &app)
{
    auto options = std::make_shared<GenerateOptions>();
    CLI::App *command = app.add_subcommand(
        "generate", "Create a key pair and write both key files. Refuses when both files already hold a key, "
                    "and when the private file holds a private key without its public key unless --force is given.");
    command->add_option("--bits", options->bits, "key length (default 2048); 512 and 1024 are weak and warned about")
        ->check(CLI::IsMember({512, 1024, 2048, 3072, 4096}));
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("--force", options->force, "replace a lone private key (one whose public key file is missing or empty)");
    return {command, [options] { return Generate(*options); }};
}

Command AddPublicFromPrivate(CLI::App &app)
{
    auto options = std::make_shared<PublicFromPrivateOptions>();
    CLI::App *command = app.add_subcommand(
        "public-from-private", "Rebuild a missing or empty public key file from its private key file.");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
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
              "the notation (default cpp)");
    command->add_option("--key", options->which, "which key (default both)")
        ->check(CLI::IsMember({"public", "private", "both"}));
    command->add_option("--name", options->name, "the array's identifier instead of the window's (one key only)");
    command->add_option("--wrap", options->wrap, "N bytes a line, so that no line is over 1023 characters")
        ->check(CLI::Range(std::size_t{1}, MaxWrap))
        ->type_name("N");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    return {command, [options] { return Show(*options); }};
}

Command AddInfo(CLI::App &app)
{
    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App *command = app.add_subcommand(
        "info", "For each key file: public or private blob, bits, SHA-256 fingerprint, public exponent and modulus; "
                "for one public and one private file, whether they form one pair.");
    command->add_option("FILE", *files, "key files");
    return {command, [files] { return Info(*files); }};
}

Command AddExport(CLI::App &app)
{
    auto options = std::make_shared<ExportOptions>();
    CLI::App *command = app.add_subcommand(
        "export", "Write a key as PEM or DER: the public key as SubjectPublicKeyInfo, the private key as "
                  "unencrypted PKCS#8.");
    AddChoice(*command, "--key", options->privateKey, {{"public", false}, {"private", true}}, "which key (default public)");
    AddChoice(*command, "--format", options->format, {{"pem", KeyFormat::Pem}, {"der", KeyFormat::Der}},
              "the encoding (default pem)");
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_option("--out", options->out, "write there instead of standard output")->type_name("FILE");
    return {command, [options] { return Export(*options); }};
}

Command AddImport(CLI::App &app)
{
    auto options = std::make_shared<ImportOptions>();
    CLI::App *command = app.add_subcommand(
        "import", "Turn an RSA private key in PEM or DER (PKCS#1 or PKCS#8, encrypted or not) into the key "
                  "files, by the rules generate follows.");
    command->add_option("KEYFILE", options->keyFile, "the key to import; - for standard input")->required();
    AddKeyFileOptions(*command, options->publicPath, options->privatePath);
    command->add_flag("--force", options->force, "replace a lone private key (one whose public key file is missing or empty)");
    return {command, [options] { return Import(*options); }};
}

} // namespace cli
