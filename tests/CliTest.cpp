#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <sstream>

using namespace keys;
using namespace testing_support;

namespace {

TEST(Cli, HelpVersionAndDefaults)
{
    TempDir dir;
    const CliRun help = Cli(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *command : {"generate", "show", "info", "export", "import", "sign", "verify", "encrypt", "decrypt"})
        EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command << " in " << help.out;
    // Each command's help describes that command.
    const CliRun generateHelp = Cli(dir.path(), {"generate", "--help"});
    EXPECT_EQ(generateHelp.status, 0);
    EXPECT_NE(generateHelp.out.find("Usage: tarvelin-cli generate [OPTIONS]"), std::string::npos) << generateHelp.out;
    EXPECT_NE(generateHelp.out.find("--bits"), std::string::npos);
    EXPECT_EQ(generateHelp.out.find("--signature"), std::string::npos);
    for (const char *version : {"--version", "-V"})
        EXPECT_EQ(Cli(dir.path(), {version}).out, "tarvelin-cli 1.0.0\n") << version;
    // Every help text fits a terminal of 80 columns.
    std::vector<std::string> helps{"--help"};
    for (const char *command : {"generate", "public-from-private", "show", "info", "export", "import", "sign", "verify",
                                "encrypt", "decrypt"})
        helps.push_back(command);
    for (const std::string &command : helps) {
        const CliRun shown = command == "--help" ? help : Cli(dir.path(), {command, "--help"});
        ASSERT_EQ(shown.status, 0) << command;
        std::istringstream lines(shown.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << command << ": " << line;
    }

    const CliRun generated = Cli(dir.path(), {"generate"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.err, "") << "no warning at the default size";
    EXPECT_EQ(GetKeyLength(ReadBytes(dir / "private.key")), 2048);
    EXPECT_EQ(ReadBytes(dir / "public.key").size(), 276u);
}

TEST(Cli, SmallKeysAreMadeWithOneWarningLine)
{
    struct Case {
        const char *bits;
        std::string err;
    };
    const Case cases[] = {
        {"512", "tarvelin-cli: warning: 512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters\n"},
        {"1024", "tarvelin-cli: warning: 1024 bits is below today's minimum of 2048 bits for new keys (NIST SP 800-131A)\n"},
        {"3072", ""},
    };
    for (const Case &c : cases) {
        const TempDir dir;
        const CliRun run = Cli(dir.path(), {"generate", "--bits", c.bits});
        EXPECT_EQ(run.status, 0) << c.bits;
        EXPECT_EQ(run.err, c.err) << c.bits;
        EXPECT_EQ(GetKeyLength(ReadBytes(dir / "private.key")), std::stoi(c.bits));
    }
}

TEST(Cli, RefusalsWriteNothingAndSayWhyInOneLine)
{
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> setUp;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const auto bothKeys = [](const TempDir &d) {
        WriteBytes(d / "public.key", ReadBytes(FixturePath("pair512/public.key")));
        WriteBytes(d / "private.key", ReadBytes(FixturePath("pair512/private.key")));
    };
    const auto onlyPublic = [](const TempDir &d) { WriteBytes(d / "public.key", Bytes("abc")); };
    const auto privateIsADirectory = [](const TempDir &d) { std::filesystem::create_directory(d / "private.key"); };
    const auto generated = [](const TempDir &d) { ASSERT_EQ(Cli(d.path(), {"generate"}).status, 0); };
    const Case cases[] = {
        {"complete pair", bothKeys, {"generate"}, 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
        {"complete pair, other names", bothKeys, {"generate", "--public", "public.key", "--private", "private.key"}, 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
        {"directory", privateIsADirectory, {"generate"}, 1,
         "tarvelin-cli: Cannot read the key file private.key (not a regular file); make it readable or remove it, then start again\n"},
        {"device", onlyPublic, {"generate", "--private", "/dev/null"}, 1,
         "tarvelin-cli: Cannot read the key file /dev/null (not a regular file); make it readable or remove it, then start again\n"},
        {"bits", nullptr, {"generate", "--bits", "8192"}, 2,
         "tarvelin-cli: --bits must be one of 512, 1024, 2048, 3072, 4096 (see --help)\n"},
        {"bits not a number", nullptr, {"generate", "-b", "many"}, 2,
         "tarvelin-cli: --bits must be one of 512, 1024, 2048, 3072, 4096 (see --help)\n"},
        {"bits twice", nullptr, {"generate", "-b", "512", "--bits", "1024"}, 2,
         "tarvelin-cli: --bits given twice (see --help)\n"},
        {"out three times", nullptr, {"sign", "-o", "a", "-o", "b", "--out", "c", "data"}, 2,
         "tarvelin-cli: --out given 3 times (see --help)\n"},
        {"missing value", nullptr, {"generate", "--public"}, 2,
         "tarvelin-cli: --public needs a value (FILE) (see --help)\n"},
        {"switch given a value", nullptr, {"generate", "--force=maybe"}, 2,
         "tarvelin-cli: --force takes no value (see --help)\n"},
        {"missing argument", nullptr, {"sign", "-o", "sig"}, 2,
         "tarvelin-cli: the DATA argument is missing (see --help)\n"},
        {"missing option", nullptr, {"verify", "data"}, 2, "tarvelin-cli: --signature is required (see --help)\n"},
        {"not a choice", nullptr, {"show", "--notation", "pascal"}, 2,
         "tarvelin-cli: --notation must be one of ascii, cpp, csharp, delphi (see --help)\n"},
        {"unknown option before the command", nullptr, {"--colour", "generate"}, 2,
         "tarvelin-cli: unknown option '--colour' (see --help)\n"},
        {"unknown option alone", nullptr, {"-x"}, 2, "tarvelin-cli: unknown option '-x' (see --help)\n"},
        {"short option of another command", nullptr, {"show", "-o", "x"}, 2,
         "tarvelin-cli: unknown option '-o' (see --help)\n"},
        {"both signature and data on standard input", nullptr, {"verify", "--signature", "-", "-"}, 2,
         "tarvelin-cli: --signature - and DATA - cannot both be standard input (see --help)\n"},
        {"signature and data on standard input by two names", nullptr, {"verify", "--signature", "/dev/stdin", "-"}, 2,
         "tarvelin-cli: --signature /dev/stdin and DATA - cannot both be standard input (see --help)\n"},
        {"passphrase on the command line", nullptr, {"import", "--passin", "pass:secret", "k.pem"}, 2,
         "tarvelin-cli: --passin pass: would show the passphrase to every user of this machine; use env:VAR, "
         "file:PATH or fd:N (see --help)\n"},
        {"passphrase source unknown", nullptr, {"import", "--passin", "stdin", "k.pem"}, 2,
         "tarvelin-cli: --passin must be file:PATH, env:VAR or fd:N (see --help)\n"},
        {"passphrase source empty", nullptr, {"import", "--passin", "", "k.pem"}, 2,
         "tarvelin-cli: --passin must be file:PATH, env:VAR or fd:N (see --help)\n"},
        {"passphrase descriptor not a number", nullptr, {"import", "--passin", "fd:three", "k.pem"}, 2,
         "tarvelin-cli: --passin fd:N needs a descriptor number, not 'three' (see --help)\n"},
        {"passphrase and key both on standard input", nullptr, {"import", "--passin", "fd:0", "-"}, 2,
         "tarvelin-cli: --passin fd:0 and KEYFILE - cannot both be standard input (see --help)\n"},
        {"passphrase file and key both on standard input", nullptr, {"import", "--passin", "file:/dev/fd/0", "/dev/stdin"}, 2,
         "tarvelin-cli: --passin file:/dev/fd/0 and KEYFILE /dev/stdin cannot both be standard input (see --help)\n"},
        {"passphrase file missing", nullptr, {"import", "--passin", "file:pass.txt", "k.pem"}, 1,
         "tarvelin-cli: cannot open the passphrase file pass.txt: No such file or directory\n"},
        {"passphrase variable unset", nullptr, {"import", "--passin", "env:TARVELIN_UNSET_PASSPHRASE", "k.pem"}, 1,
         "tarvelin-cli: the environment variable TARVELIN_UNSET_PASSPHRASE named by --passin is not set\n"},
        {"info, files two ways", nullptr, {"info", "--public", "a.key", "b.key"}, 2,
         "tarvelin-cli: name the key files as FILE arguments or with --public and --private, not both (see --help)\n"},
        {"unknown option", nullptr, {"show", "--colour", "red"}, 2, "tarvelin-cli: unknown option '--colour' (see --help)\n"},
        {"unknown command", nullptr, {"frob"}, 2, "tarvelin-cli: unknown command 'frob' (see --help)\n"},
        {"stray argument", nullptr, {"show", "public.key"}, 2, "tarvelin-cli: unexpected argument 'public.key' (see --help)\n"},
        {"name for both keys", nullptr, {"show", "--name", "Key"}, 2,
         "tarvelin-cli: --name names one key: add --key public or --key private (see --help)\n"},
        {"name not an identifier", nullptr, {"show", "--key", "public", "--name", "1key"}, 2,
         "tarvelin-cli: --name: '1key' is not an identifier: use up to 255 ASCII letters, digits and '_', not "
         "starting with a digit (see --help)\n"},
        {"name reserved in Delphi", nullptr, {"show", "--key", "public", "--notation", "delphi", "--name", "Begin"}, 2,
         "tarvelin-cli: --name: 'Begin' is a reserved word in Delphi (see --help)\n"},
        {"wrap too wide", nullptr, {"show", "--wrap", "251"}, 2,
         "tarvelin-cli: --wrap must be a whole number from 1 to 250 (see --help)\n"},
        {"wrap zero", nullptr, {"show", "--wrap", "0"}, 2,
         "tarvelin-cli: --wrap must be a whole number from 1 to 250 (see --help)\n"},
        {"empty name", nullptr, {"show", "--name", ""}, 2,
         "tarvelin-cli: --name: '' is not an identifier: use up to 255 ASCII letters, digits and '_', not "
         "starting with a digit (see --help)\n"},
        {"name with a hyphen", nullptr, {"show", "--key", "public", "--notation", "csharp", "--name", "vendor-key"}, 2,
         "tarvelin-cli: --name: 'vendor-key' is not an identifier: use up to 255 ASCII letters, digits and '_', not "
         "starting with a digit (see --help)\n"},
        {"name not UTF-8", nullptr, {"show", "--key", "public", "--name", "cl\xe9"}, 2,
         "tarvelin-cli: --name: 'cl\\xe9' is not an identifier: use up to 255 ASCII letters, digits and '_', not "
         "starting with a digit (see --help)\n"},
        {"name for the letter-hex text", nullptr, {"show", "--key", "public", "--notation", "ascii", "--name", "k"}, 2,
         "tarvelin-cli: --name: the letter-hex text has no name (see --help)\n"},
        {"import over a pair", bothKeys, {"import", "missing.pem"}, 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
        {"no command", nullptr, {}, 2, "tarvelin-cli: no command given (see --help)\n"},
        {"show, key missing", onlyPublic, {"show"}, 1, "tarvelin-cli: no key in private.key (missing or empty)\n"},
        {"show, nothing there", nullptr, {"show", "--key", "public"}, 1,
         "tarvelin-cli: no key in public.key (missing or empty)\n"},
        {"show, unreadable", privateIsADirectory, {"show", "--key", "private"}, 1,
         "tarvelin-cli: cannot read the key file private.key: not a regular file\n"},
        {"info, no pair", nullptr, {"info"}, 1,
         "tarvelin-cli: public.key: unreadable (missing or empty)\n"
         "tarvelin-cli: private.key: unreadable (missing or empty)\n"},
        {"info, other pair", onlyPublic, {"info", "--private", "p.prv"}, 1,
         "tarvelin-cli: public.key: 3 bytes that are not a key\n"
         "tarvelin-cli: p.prv: unreadable (missing or empty)\n"},
        {"snippet, no language", nullptr, {"snippet"}, 2, "tarvelin-cli: --language is required (see --help)\n"},
        {"snippet, no key", nullptr, {"snippet", "--language", "c"}, 1,
         "tarvelin-cli: no key in public.key (missing or empty)\n"},
        {"snippet, not a key", onlyPublic, {"snippet", "--language", "cpp"}, 1,
         "tarvelin-cli: public.key holds 3 bytes that are not a key, not a sound public key blob\n"},
        {"snippet, private key", generated, {"snippet", "--language", "csharp", "--public", "private.key"}, 1,
         "tarvelin-cli: private.key holds a 2048-bit private key blob, not a sound public key blob\n"},
        {"snippet, name the file uses", generated, {"snippet", "--language", "delphi", "--name", "DATA"}, 2,
         "tarvelin-cli: --name: 'DATA' is a name the Delphi file uses for something else (see --help)\n"},
    };
    for (const Case &c : cases) {
        const TempDir dir;
        if (c.setUp)
            c.setUp(dir);
        std::map<std::string, KeyBlob> before;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.is_regular_file())
                before[entry.path().filename().string()] = ReadBytes(entry.path());
        const std::vector<std::string> entriesBefore = EntriesOf(dir.path());

        const CliRun run = Cli(dir.path(), c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(EntriesOf(dir.path()), entriesBefore) << c.name;
        for (const auto &[name, bytes] : before)
            EXPECT_EQ(ReadBytes(dir / name), bytes) << c.name << ": " << name;
    }
}

TEST(Cli, ShowOnlyThePublicKeyWithoutThePrivateFile)
{
    TempDir dir;
    const KeyBlob publicKey = ReadBytes(FixturePath("pair512/public.key"));
    WriteBytes(dir / "public.key", publicKey);
    const CliRun run = Cli(dir.path(), {"show", "--key", "public", "--notation", "ascii"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, BytesToLetterHex(publicKey) + "\n");
}

TEST(Cli, InfoTellsTypeLengthFingerprintExponentModulusAndPair)
{
    TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "1024"}).status, 0);
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--public", "b.pub", "--private", "b.prv"}).status, 0);
    const auto fingerprint = InspectKeyBlob(ReadBytes(dir / "public.key"))->fingerprint;
    EXPECT_EQ(fingerprint.size(), 64u);
    // OpenSSL's own account of the same key, to compare with.
    const CliRun modulus = Shell(dir.path(), "openssl rsa -pubin -inform MSBLOB -in public.key -modulus -noout");
    ASSERT_EQ(modulus.status, 0) << modulus.err;
    const CliRun digest = Shell(dir.path(), "openssl rsa -pubin -inform MSBLOB -in public.key -outform DER 2>/dev/null"
                                            " | openssl dgst -sha256 -r");
    EXPECT_EQ(digest.out.substr(0, 64), fingerprint);
    const std::string numbers = "  publicExponent: 65537 (0x10001)\n  " + modulus.out;

    const CliRun pair = Cli(dir.path(), {"info", "public.key", "private.key"});
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_EQ(pair.out, "public.key: public key, 1024 bits, SHA-256 " + fingerprint + "\n" + numbers
                        + "private.key: private key, 1024 bits, SHA-256 " + fingerprint + "\n" + numbers
                        + "public.key and private.key form one pair\n");

    // Without files, the pair that every other command uses.
    EXPECT_EQ(Cli(dir.path(), {"info"}).out, pair.out);
    const CliRun other = Cli(dir.path(), {"info", "--public", "b.pub", "--private", "b.prv"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("b.pub and b.prv form one pair\n"), std::string::npos) << other.out;

    const CliRun mixed = Cli(dir.path(), {"info", "b.prv", "public.key"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find("b.prv: private key, 512 bits"), std::string::npos) << mixed.out;
    EXPECT_EQ(mixed.err, "tarvelin-cli: public.key and b.prv do not form a pair\n");

    WriteBytes(dir / "junk", Bytes("abc"));
    const CliRun bad = Cli(dir.path(), {"info", "junk", "missing", "public.key"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "public.key: public key, 1024 bits, SHA-256 " + fingerprint + "\n" + numbers);
    EXPECT_EQ(bad.err, "tarvelin-cli: junk: 3 bytes that are not a key\n"
                       "tarvelin-cli: missing: unreadable (missing or empty)\n");
}

TEST(Cli, InfoJsonForPairsMismatchesAndDamagedFiles)
{
    TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "512"}).status, 0);
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "1024", "--public", "b.pub", "--private", "b.prv"}).status, 0);
    const std::string a = InspectKeyBlob(ReadBytes(dir / "public.key"))->fingerprint;
    const std::string b = InspectKeyBlob(ReadBytes(dir / "b.pub"))->fingerprint;
    KeyBlob truncated = ReadBytes(dir / "private.key");
    truncated.resize(100);
    WriteBytes(dir / "damaged.prv", truncated);
    MakeOwnerOnly(dir / "damaged.prv");
    WriteBytes(dir / "junk", Bytes("abc"));
    // A name that is not UTF-8 is shown with its odd byte written out, as in every message.
    const std::string latin1 = "cl\xe9.pub";
    std::filesystem::copy_file(dir / "b.pub", dir / latin1);

    const auto key = [](const std::string &path, const char *kind, int bits, const std::string &fingerprint) {
        return "{\"path\":\"" + path + "\",\"kind\":\"" + kind + "\",\"bits\":" + std::to_string(bits)
               + ",\"exponent\":65537,\"fingerprint\":\"" + fingerprint + "\"}";
    };
    const auto notKey = [](const std::string &path, const char *kind, const std::string &problem) {
        return "{\"path\":\"" + path + "\",\"kind\":\"" + kind
               + "\",\"bits\":null,\"exponent\":null,\"fingerprint\":null,\"problem\":\"" + problem + "\"}";
    };
    const auto pair = [](const std::string &publicPath, const std::string &privatePath, bool match) {
        return "{\"public\":\"" + publicPath + "\",\"private\":\"" + privatePath
               + "\",\"match\":" + (match ? "true" : "false") + "}";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string json;
        std::string err;
    };
    const Case cases[] = {
        {{}, 0,
         "{\"files\":[" + key("public.key", "public", 512, a) + "," + key("private.key", "private", 512, a)
             + "],\"pair\":" + pair("public.key", "private.key", true) + "}",
         ""},
        {{"public.key", "b.prv"}, 1,
         "{\"files\":[" + key("public.key", "public", 512, a) + "," + key("b.prv", "private", 1024, b)
             + "],\"pair\":" + pair("public.key", "b.prv", false) + "}",
         "tarvelin-cli: public.key and b.prv do not form a pair\n"},
        {{"damaged.prv", "junk", "missing", latin1}, 1,
         "{\"files\":[" + notKey("damaged.prv", "damaged", "a damaged private key blob (its bit length 512 does not match its 100 bytes)") + ","
             + notKey("junk", "not-a-key", "3 bytes that are not a key") + ","
             + notKey("missing", "not-a-key", "unreadable (missing or empty)") + "," + key("cl\\udce9.pub", "public", 1024, b)
             + "],\"pair\":null}",
         "tarvelin-cli: damaged.prv: a damaged private key blob (its bit length 512 does not match its 100 bytes)\n"
         "tarvelin-cli: junk: 3 bytes that are not a key\n"
         "tarvelin-cli: missing: unreadable (missing or empty)\n"},
        // Each name exactly: what JSON must escape, escaped; a byte that is not
        // UTF-8 as Python's surrogateescape has it; a name that spells such an
        // escape is a name of its own.
        {{"tab\there.pub", "new\nline.pub", "back\\slash.pub", "caf\\xe9.pub", latin1, "esc\x1b.pub", "sep\u2028.pub"}, 0,
         "{\"files\":[" + key("tab\\u0009here.pub", "public", 1024, b) + "," + key("new\\u000aline.pub", "public", 1024, b)
             + "," + key("back\\\\slash.pub", "public", 1024, b) + "," + key("caf\\\\xe9.pub", "public", 1024, b)
             + "," + key("cl\\udce9.pub", "public", 1024, b) + "," + key("esc\\u001b.pub", "public", 1024, b)
             + "," + key("sep\\u2028.pub", "public", 1024, b) + "],\"pair\":null}",
         ""},
    };
    for (const std::string name : {"tab\there.pub", "new\nline.pub", "back\\slash.pub", "caf\\xe9.pub", "esc\x1b.pub", "sep\u2028.pub"})
        std::filesystem::copy_file(dir / "b.pub", dir / name);
    for (const Case &c : cases) {
        std::vector<std::string> args{"info", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Cli(dir.path(), args);
        EXPECT_EQ(run.status, c.status) << c.json;
        EXPECT_EQ(run.out, c.json + "\n");
        EXPECT_EQ(run.err, c.err);
        // And a JSON parser takes it as it is.
        WriteBytes(dir / "out.json", Bytes(run.out));
        // Every path gives back the bytes of its file's name.
        const CliRun parsed = Shell(dir.path(), "python3 -c 'import json,sys; d=json.load(open(\"out.json\"));"
                                                " print(\" \".join(f[\"path\"].encode(\"utf-8\", \"surrogateescape\").hex()"
                                                " for f in d[\"files\"]))'");
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        std::string names;
        for (const std::string &name : c.args.empty() ? std::vector<std::string>{"public.key", "private.key"} : c.args) {
            names += names.empty() ? "" : " ";
            for (const char byte : name) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
                names += hex;
            }
        }
        EXPECT_EQ(parsed.out, names + "\n");
    }
}

TEST(Cli, PublicFromPrivateSaysWhyThereIsNoPrivateKey)
{
    const TempDir dir;
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string err;
    };
    const Case cases[] = {
        {"missing", [] {}, "tarvelin-cli: private.key does not exist: there is no private key\n"},
        {"empty", [&] { WriteBytes(dir / "private.key", {}); }, "tarvelin-cli: private.key is empty: it holds no private key\n"},
        {"unreadable", [&] { std::filesystem::create_directory(dir / "private.key"); },
         "tarvelin-cli: cannot read the private key file private.key: not a regular file\n"},
        {"not a key", [&] { WriteBytes(dir / "private.key", Bytes("junk")); },
         "tarvelin-cli: private.key holds 4 bytes that are not a key, not a sound private key\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir / "private.key");
        c.make();
        const CliRun run = Cli(dir.path(), {"public-from-private"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "public.key")) << c.name;
    }
}

TEST(Cli, OddPathsGetAClearAnswerAndNothingIsDamaged)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "a dir");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string longName(300, 'k');

    struct Case {
        std::string publicPath;
        std::string err;
    };
    const Case refused[] = {
        {"a dir", "tarvelin-cli: Cannot read the key file a dir (not a regular file); make it readable or remove it, then start again\n"},
        {"fifo", "tarvelin-cli: Cannot read the key file fifo (not a regular file); make it readable or remove it, then start again\n"},
        {"/dev/null", "tarvelin-cli: Cannot read the key file /dev/null (not a regular file); make it readable or remove it, then start again\n"},
        {longName, "tarvelin-cli: Cannot read the key file " + longName
                       + " (File name too long); make it readable or remove it, then start again\n"},
    };
    for (const Case &c : refused) {
        const CliRun run = Cli(dir.path(), {"generate", "--public", c.publicPath, "--private", "p.prv"});
        EXPECT_EQ(run.status, 1) << c.publicPath;
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir / "p.prv"));
        const CliRun shown = Cli(dir.path(), {"show", "--key", "public", "--public", c.publicPath});
        EXPECT_EQ(shown.status, 1) << c.publicPath;
        const CliRun info = Cli(dir.path(), {"info", c.publicPath});
        EXPECT_EQ(info.status, 1) << c.publicPath;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a dir"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));

    // Spaces and non-ASCII letters are just names.
    std::filesystem::create_directory(dir / "my keys");
    const std::string pub = "my keys/clé publique.key";
    const std::string prv = "my keys/clé privée.key";
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--public", pub, "--private", prv}).status, 0);
    EXPECT_EQ(ReadBytes(dir / pub).size(), 84u);
    EXPECT_EQ(FileMode(dir / prv), 0600u);
    EXPECT_EQ(Cli(dir.path(), {"show", "--public", pub, "--private", prv}).status, 0);

    // A link to a lone key file is followed: the file is replaced, the link stays.
    std::filesystem::create_directory(dir / "real");
    WriteBytes(dir / "real" / "target.pub", Bytes("old"));
    std::filesystem::create_symlink("real/target.pub", dir / "link.pub");
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--force", "--public", "link.pub", "--private", "l.prv"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pub"));
    EXPECT_EQ(ReadBytes(dir / "real" / "target.pub").size(), 84u);
    EXPECT_EQ(Cli(dir.path(), {"generate", "--public", "link.pub", "--private", "l.prv"}).status, 1)
        << "a complete pair behind a link is refused too";
}

} // namespace
