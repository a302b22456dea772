// The guard every command asks before a write, and the soundness check every
// command asks before it uses a key: one row per --out target and per
// command. The window's side of both is in WindowGuardTest.cpp.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyContent.h"
#include "KeyNotations.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;

namespace {

const std::filesystem::path Fixtures = FixturePath("");

// Makes `depth` nested directories of long names under `top` and copies the
// fixture pair into the last; returns its path relative to `top`, longer than
// PATH_MAX, which no single system call could take.
std::string DeepPair(const std::filesystem::path &top, int depth)
{
    const std::string name(200, 'd');
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative;
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(dir, name.c_str(), 0755);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
        relative += name + "/";
    }
    for (const char *file : {"public.key", "private.key"}) {
        const KeyBlob bytes = Fixture(std::string("pair512/") + file);
        const int fd = ::openat(dir, file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ::close(dir);
    return relative;
}

TEST(OutputGuard, OutNeverLandsOnAKeyOrTheInput)
{
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    MakeOwnerOnly(dir / "private.key");
    std::filesystem::create_directory(dir / "other");
    std::filesystem::copy_file(Fixtures / "other512/private.key", dir / "other/private.key");
    std::filesystem::copy_file(Fixtures / "pair512/private.pem", dir / "server.pem");
    std::filesystem::copy_file(Fixtures / "openssh-ed25519", dir / "id_ed25519");
    std::filesystem::create_symlink("private.key", dir / "link-to-private");
    KeyBlob combo = Bytes("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    const KeyBlob pem = Fixture("pair512/private.pem");
    combo.insert(combo.end(), pem.begin(), pem.end());
    WriteBytes(dir / "combo.pem", combo);
    std::filesystem::copy_file(Fixtures / "pair512/public.key", dir / "vendor.pub");
    std::filesystem::copy_file(Fixtures / "pair512/private.key", dir / "vendor.prv");
    for (const char *file : {"plain.pvk", "encrypted.pvk", "plain.ppk", "encrypted.ppk", "secret.asc", "secret.gpg",
                             "sshcom.key", "gpg-agent.key", "dsa-private.blob"})
        std::filesystem::copy_file(Fixtures / "other-formats" / file, dir / file);
    KeyBlob cut = Fixture("pair512/private.key");
    cut.resize(200);
    WriteBytes(dir / "cut.prv", cut);
    WriteBytes(dir / "licence.txt", Bytes("licence for one seat\n"));
    const std::string deep = DeepPair(dir.path(), 21);
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    // A key under a passphrase in a file, and a ciphertext of the pair.
    WriteBytes(dir / "server.pass", Bytes("correct horse\n"));
    WriteBytes(dir / "new.pass", Bytes("battery staple\n"));
    std::filesystem::create_symlink("server.pass", dir / "link-to-pass");
    ASSERT_EQ(Cli(dir.path(), {"export", "--key", "private", "--passout", "file:server.pass", "-o", "enc.pem"}).status, 0);
    ASSERT_EQ(Cli(dir.path(), {"encrypt", "-o", "licence.bin", "licence.txt"}).status, 0);

    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {"encrypt onto the private key", {"encrypt", "--out", "private.key", "licence.txt"},
         "--out private.key is the private key file private.key; not writing over it"},
        {"sign onto the public key", {"sign", "--out", "public.key", "licence.txt"},
         "--out public.key is the public key file public.key; not writing over it"},
        {"sign onto its input", {"sign", "--out", "licence.txt", "licence.txt"},
         "--out licence.txt is the input licence.txt; not writing over it"},
        {"sign onto a link to the private key", {"sign", "--out", "link-to-private", "licence.txt"},
         "--out link-to-private is the private key file private.key; not writing over it"},
        {"export onto another pair's private blob", {"export", "--out", "other/private.key"},
         "other/private.key holds a 512-bit private key blob; not writing over it"},
        {"export onto a PEM private key", {"export", "--key", "private", "--out", "server.pem"},
         "server.pem holds a PEM private key; not writing over it"},
        {"sign onto an OpenSSH key", {"sign", "--out", "id_ed25519", "licence.txt"},
         "id_ed25519 holds an OpenSSH private key; not writing over it"},
        {"sign onto a PEM key after a certificate", {"sign", "--out", "combo.pem", "licence.txt"},
         "combo.pem holds a PEM private key; not writing over it"},
        {"sign onto a PVK file", {"sign", "--out", "plain.pvk", "licence.txt"},
         "plain.pvk holds a PVK private key; not writing over it"},
        {"encrypt onto an encrypted PVK file", {"encrypt", "--out", "encrypted.pvk", "licence.txt"},
         "encrypted.pvk holds a PVK private key; not writing over it"},
        {"sign onto a PuTTY key", {"sign", "--out", "plain.ppk", "licence.txt"},
         "plain.ppk holds a PuTTY private key; not writing over it"},
        {"export onto an encrypted PuTTY key", {"export", "--out", "encrypted.ppk"},
         "encrypted.ppk holds a PuTTY private key; not writing over it"},
        {"sign onto an armoured OpenPGP secret key", {"sign", "--out", "secret.asc", "licence.txt"},
         "secret.asc holds an OpenPGP secret key; not writing over it"},
        {"encrypt onto a binary OpenPGP secret key", {"encrypt", "--out", "secret.gpg", "licence.txt"},
         "secret.gpg holds an OpenPGP secret key; not writing over it"},
        {"sign onto an SSH.com key", {"sign", "--out", "sshcom.key", "licence.txt"},
         "sshcom.key holds an SSH.com private key; not writing over it"},
        {"sign onto gpg-agent's stored key", {"sign", "--out", "gpg-agent.key", "licence.txt"},
         "gpg-agent.key holds a GnuPG agent private key; not writing over it"},
        {"encrypt onto a DSS private blob", {"encrypt", "--out", "dsa-private.blob", "licence.txt"},
         "dsa-private.blob holds a damaged private key blob (it holds a DSS key, not an RSA key); not writing over it"},
        {"sign onto a whole private blob header over a cut body", {"sign", "--out", "cut.prv", "licence.txt"},
         "cut.prv holds a damaged private key blob (its bit length 512 does not match its 200 bytes); not writing "
         "over it"},
        {"sign onto the public key of a pair with other names",
         {"sign", "--private", "vendor.prv", "--out", "vendor.pub", "licence.txt"},
         "vendor.pub holds a 512-bit public key blob; not writing over it"},
        {"sign past PATH_MAX onto its own key",
         {"sign", "--private", deep + "private.key", "--out", deep + "private.key", "licence.txt"},
         "is the private key file"},
        {"export past PATH_MAX onto a private key", {"export", "--key", "private", "--out", deep + "private.key"},
         "holds a 512-bit private key blob; not writing over it"},
        // The passphrase a command just read, wherever the name leads.
        {"sign onto its --passin file",
         {"sign", "--private", "enc.pem", "--passin", "file:server.pass", "-o", "server.pass", "licence.txt"},
         "--out server.pass is the passphrase file server.pass; not writing over it"},
        {"sign onto its --passin file through ./",
         {"sign", "--private", "enc.pem", "--passin", "file:./server.pass", "-o", "server.pass", "licence.txt"},
         "--out server.pass is the passphrase file ./server.pass; not writing over it"},
        {"sign onto a link to its --passin file",
         {"sign", "--private", "enc.pem", "--passin", "file:server.pass", "-o", "link-to-pass", "licence.txt"},
         "--out link-to-pass is the passphrase file server.pass; not writing over it"},
        {"decrypt onto its --passin file",
         {"decrypt", "--private", "enc.pem", "--passin", "file:server.pass", "-o", "server.pass", "licence.bin"},
         "--out server.pass is the passphrase file server.pass; not writing over it"},
        {"encrypt onto its --passin file",
         {"encrypt", "--public", "enc.pem", "--passin", "file:server.pass", "-o", "server.pass", "licence.txt"},
         "--out server.pass is the passphrase file server.pass; not writing over it"},
        {"export of the public half onto its --passin file",
         {"export", "--public", "enc.pem", "--passin", "file:server.pass", "-o", "server.pass"},
         "--out server.pass is the passphrase file server.pass; not writing over it"},
        {"export onto its --passout file",
         {"export", "--key", "private", "--passout", "file:new.pass", "-o", "new.pass"},
         "--out new.pass is the passphrase file new.pass; not writing over it"},
        {"public-from-private onto its --passin file",
         {"public-from-private", "--private", "enc.pem", "--passin", "file:server.pass", "--public", "server.pass",
          "--force"},
         "is the passphrase file server.pass; not writing over it"},
        {"public-from-private of the blob onto its --passin file",
         {"public-from-private", "--passin", "file:server.pass", "--public", "server.pass", "--force"},
         "--public server.pass is the passphrase file server.pass; not writing over it"},
        // The key files import writes, whatever --force says.
        {"import onto the key it imports",
         {"import", "enc.pem", "--passin", "file:server.pass", "--public", "x.pub", "--private", "enc.pem", "--force"},
         "--private enc.pem is the input enc.pem; not writing over it"},
        {"import onto its --passin file",
         {"import", "enc.pem", "--passin", "file:server.pass", "--public", "server.pass", "--private", "x.prv",
          "--force"},
         "--public server.pass is the passphrase file server.pass; not writing over it"},
    };
    for (const auto &c : cases) {
        const auto before = [&] {
            std::map<std::string, KeyBlob> files;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
                if (entry.is_regular_file() && !entry.is_symlink() && entry.path().string().size() < PATH_MAX)
                    files[entry.path().string()] = ReadBytes(entry.path());
            return files;
        };
        const auto snapshot = before();
        const CliRun run = Cli(dir.path(), c.args);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(Contains(run.err, c.refusal)) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(before(), snapshot) << c.name;
    }
    // Standard output is written to, never replaced, and never a key file.
    WriteBytes(dir / "log", Bytes("line1\n"));
    EXPECT_EQ(Shell(dir.path(), Quoted(TARVELIN_CLI) + " sign -o /dev/stdout licence.txt >>log").status, 0);
    EXPECT_EQ(ReadBytes(dir / "log").size(), 6u + 64u);
    const KeyBlob privateBefore = ReadBytes(dir / "private.key");
    const CliRun appended = Shell(dir.path(), Quoted(TARVELIN_CLI) + " sign licence.txt >>private.key");
    EXPECT_EQ(appended.status, 1);
    EXPECT_TRUE(Contains(appended.err,
                         "tarvelin-cli: standard output holds a 512-bit private key blob; not writing over it\n"))
        << appended.err;
    EXPECT_EQ(ReadBytes(dir / "private.key"), privateBefore);
    const KeyBlob passBefore = ReadBytes(dir / "server.pass");
    const CliRun onPass = Shell(dir.path(), Quoted(TARVELIN_CLI)
                                                + " sign --private enc.pem --passin file:server.pass licence.txt >>server.pass");
    EXPECT_EQ(onPass.status, 1);
    EXPECT_TRUE(Contains(onPass.err, "tarvelin-cli: standard output is the command's own file server.pass; not writing "
                                     "over it\n"))
        << onPass.err;
    EXPECT_EQ(ReadBytes(dir / "server.pass"), passBefore);
    // A passphrase read from a descriptor keeps the file it is open on.
    for (const char *command : {" sign --private enc.pem --passin fd:3 -o server.pass licence.txt 3<server.pass",
                                " export --key private --passout fd:3 -o server.pass 3<server.pass"}) {
        const CliRun onDescriptor = Shell(dir.path(), Quoted(TARVELIN_CLI) + command);
        EXPECT_EQ(onDescriptor.status, 1) << command;
        EXPECT_TRUE(Contains(onDescriptor.err, "--out server.pass is the passphrase file /dev/fd/3; not writing over it"))
            << onDescriptor.err;
        EXPECT_EQ(ReadBytes(dir / "server.pass"), passBefore) << command;
    }

    // Nor does the data read from standard input get its own signature written over it.
    const KeyBlob licenceBefore = ReadBytes(dir / "licence.txt");
    const CliRun overStdin = Shell(dir.path(), Quoted(TARVELIN_CLI) + " sign -o licence.txt - <licence.txt");
    EXPECT_EQ(overStdin.status, 1);
    EXPECT_TRUE(Contains(overStdin.err, "--out licence.txt is the input /dev/stdin; not writing over it")) << overStdin.err;
    EXPECT_EQ(ReadBytes(dir / "licence.txt"), licenceBefore);

    // A file the shell emptied for standard output holds nothing to keep,
    // whatever word of the command line names it.
    const CliRun intoWord = Shell(dir.path(), Quoted(TARVELIN_CLI) + " snippet --language cpp >cpp");
    EXPECT_EQ(intoWord.status, 0) << intoWord.err;
    EXPECT_GT(ReadBytes(dir / "cpp").size(), 100u);

    // The deep key itself is read back through the same kind of walk.
    const CliRun deepKey = Cli(dir.path(), {"show", "--key", "private", "--public", deep + "public.key", "--private",
                                            deep + "private.key", "--notation", "ascii"});
    EXPECT_EQ(deepKey.status, 0) << deepKey.err;
    EXPECT_EQ(deepKey.out, BytesToLetterHex(Fixture("pair512/private.key")) + "\n");

    // An ordinary file is replaced, and a signature written where it may be.
    WriteBytes(dir / "licence.sig", Bytes("old signature"));
    EXPECT_EQ(Cli(dir.path(), {"sign", "--out", "licence.sig", "licence.txt"}).status, 0);
    EXPECT_EQ(Cli(dir.path(), {"verify", "--signature", "licence.sig", "licence.txt"}).status, 0);
}

// Standard error, and standard output of every command, appended to a file
// that --out would not replace: nothing lands there, and the status is what
// the same command gives with both streams on an ordinary file.
TEST(OutputGuard, NoMessageLandsInAKey)
{
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    MakeOwnerOnly(dir / "private.key");
    std::filesystem::copy_file(Fixtures / "pair512/private.pem", dir / "server.pem");
    std::filesystem::copy_file(Fixtures / "openssh-ed25519", dir / "id_ed25519");
    WriteBytes(dir / "licence.txt", Bytes("licence for one seat\n"));
    // The key's passphrase, and one of which it knows nothing: the command fails, and says so.
    WriteBytes(dir / "server.pass", Bytes("correct horse\n"));
    WriteBytes(dir / "wrong.pass", Bytes("wrong horse\n"));
    ASSERT_EQ(Cli(dir.path(), {"export", "--key", "private", "--passout", "file:server.pass", "-o", "enc.pem"}).status, 0);
    const struct {
        const char *command;   // tarvelin-cli's words
        const char *streams;   // where they go, KEY for the key file
        const char *key;       // the file
    } cases[] = {
        {"sign licence.txt", ">>KEY 2>&1", "private.key"},
        {"sign --private missing.key licence.txt", "2>>KEY", "private.key"},
        {"show", ">>KEY", "private.key"},
        {"show --key public", ">>KEY", "public.key"},
        {"info", ">>KEY 2>>KEY", "server.pem"},
        {"snippet --language c", ">>KEY", "id_ed25519"},
        {"verify --signature licence.txt licence.txt", "2>>KEY", "private.key"},
        {"export --format jwk", ">>KEY", "server.pem"},
        {"--help", ">>KEY", "public.key"},
        {"no-such-command", "2>>KEY", "private.key"},
        // Files the command line names, whatever they hold: its data, its passphrase.
        {"sign --private missing.key licence.txt", "2>>KEY", "licence.txt"},
        {"sign licence.txt", ">>KEY", "licence.txt"},
        // A name of standard output is standard output, never the null device standing in for it.
        {"sign -o /dev/stdout licence.txt", ">>KEY", "private.key"},
        {"sign --private=enc.pem --passin file:wrong.pass licence.txt", "2>>KEY", "wrong.pass"},
        {"sign --private enc.pem --passin file:server.pass licence.txt", ">>KEY", "server.pass"},
    };
    for (const auto &c : cases) {
        const auto redirected = [&](const std::string &file) {
            std::string streams = c.streams;
            for (std::size_t at; (at = streams.find("KEY")) != std::string::npos;)
                streams.replace(at, 3, file);
            return Quoted(TARVELIN_CLI) + " " + c.command + " " + streams;
        };
        WriteBytes(dir / "log", Bytes("earlier line\n"));
        const CliRun ordinary = Shell(dir.path(), redirected("log"));
        // The command says something there: else the case shows nothing.
        ASSERT_GT(ReadBytes(dir / "log").size(), 13u) << c.command;
        const KeyBlob before = ReadBytes(dir / c.key);
        const CliRun onKey = Shell(dir.path(), redirected(c.key));
        EXPECT_EQ(ReadBytes(dir / c.key), before) << c.command << " " << c.streams << " " << c.key;
        // A result that cannot be printed is a failure; a message lost is no success.
        const bool printsResult = std::string(c.streams).starts_with(">>");
        EXPECT_EQ(onKey.status, printsResult && ordinary.status == 0 ? 1 : ordinary.status) << c.command;
    }
}

// Private keys saved as UTF-16 text, as Windows PowerShell 5.1 saves every
// redirected text: kept from --out as their UTF-8 is, and read by import and
// by a command that takes a key file.
TEST(OutputGuard, KeysSavedAsUtf16TextAreKeptAndRead)
{
    const TempDir dir;
    MakePair(dir.path(), "public.key", "private.key");
    WriteBytes(dir / "licence.txt", Bytes("licence for one seat\n"));
    const struct {
        const char *file;
        const char *original; // the same key in UTF-8
        const char *described;
    } rows[] = {
        {"key-le.xml", "key.xml", "an XML private key"},
        {"key-be.jwk", "key.jwk", "a JWK private key"},
        {"key-pkcs8-le.pem", "key-pkcs8.pem", "a PEM private key"},
        {"key-pkcs8-encrypted-be.pem", "key-pkcs8-encrypted.pem", "a PEM private key"},
    };
    for (const auto &row : rows) {
        std::filesystem::copy_file(FixturePath(std::string("utf16/") + row.file), dir / row.file);
        MakeOwnerOnly(dir / row.file);
        const KeyBlob before = ReadBytes(dir / row.file);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"sign", "--out", row.file, "licence.txt"},
              std::vector<std::string>{"export", "--key", "public", "--out", row.file}}) {
            const CliRun run = Cli(dir.path(), args);
            EXPECT_EQ(run.status, 1) << row.file;
            EXPECT_TRUE(Contains(run.err, std::string(row.file) + " holds " + row.described + "; not writing over it"))
                << run.err;
            EXPECT_EQ(ReadBytes(dir / row.file), before) << row.file;
        }
        // import writes the pair the UTF-8 file gives.
        const std::string env = "TARVELIN_TEST_PASS=tarvelin ";
        const auto imported = [&](const std::string &name, const std::string &from) {
            std::filesystem::create_directory(dir / name);
            const CliRun run =
                Shell(dir / name, env + Quoted(TARVELIN_CLI) + " import --passin env:TARVELIN_TEST_PASS " + from);
            EXPECT_EQ(run.status, 0) << from << ": " << run.err;
            return ReadBytes(dir / name / "private.key");
        };
        const std::string original = Quoted(FixturePath(std::string("formats/") + row.original));
        EXPECT_EQ(imported(std::string("from-") + row.file, std::string("../") + row.file),
                  imported(std::string("from-") + row.original, original))
            << row.file;
        // And a command that takes a key file signs with it.
        const CliRun signature = Shell(dir.path(), env + Quoted(TARVELIN_CLI) + " sign --passin env:TARVELIN_TEST_PASS"
                                                       + " --private " + row.file + " -o " + row.file
                                                       + ".sig licence.txt");
        EXPECT_EQ(signature.status, 0) << row.file << ": " << signature.err;
        EXPECT_EQ(Shell(dir.path(), Quoted(TARVELIN_CLI) + " verify --public " + std::string("from-") + row.file
                                        + "/public.key --signature " + row.file + ".sig licence.txt")
                      .status,
                  0)
            << row.file;
    }
}

// The fixture's signature of `text` (SHA-256, PKCS#1 v1.5) as sign writes it,
// least significant byte first; made by OpenSSL alone.
KeyBlob SignatureOf(const std::string &text)
{
    const KeyContent key = ReadKeyContent(Fixture("pair512/private.key"));
    const MdCtxHolder ctx(EVP_MD_CTX_new());
    KeyBlob signature(64);
    std::size_t size = signature.size();
    const KeyBlob data = Bytes(text);
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()), 1);
    std::reverse(signature.begin(), signature.end());
    return signature;
}

TEST(OutputGuard, ACommandsOwnEarlierOutputIsReplacedEveryTime)
{
    // Licences whose signatures begin with a blob's type byte: found once,
    // the same every run, as PKCS#1 v1.5 signatures do not change.
    std::map<std::uint8_t, std::string> licences;
    for (int round = 0; licences.size() < 2; ++round) {
        const std::string text = "licence round " + std::to_string(round) + "\n";
        const std::uint8_t first = SignatureOf(text).front();
        if (first == 0x06 || first == 0x07)
            licences.emplace(first, text);
    }
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    MakeOwnerOnly(dir / "private.key");
    for (const auto &[first, text] : licences) {
        WriteBytes(dir / "licence.txt", Bytes(text));
        for (int again = 0; again < 2; ++again) {
            const CliRun signedAgain = Cli(dir.path(), {"sign", "-o", "same.sig", "licence.txt"});
            EXPECT_EQ(signedAgain.status, 0) << signedAgain.err;
            EXPECT_EQ(ReadBytes(dir / "same.sig"), SignatureOf(text));
        }
        // What encrypt and export write lands on such a file too.
        for (const char *out : {"same.bin", "same.pem"})
            WriteBytes(dir / out, SignatureOf(text));
        const CliRun encrypted = Cli(dir.path(), {"encrypt", "-o", "same.bin", "licence.txt"});
        EXPECT_EQ(encrypted.status, 0) << encrypted.err;
        const CliRun decrypted = Cli(dir.path(), {"decrypt", "same.bin"});
        EXPECT_EQ(decrypted.out, text);
        const CliRun exported = Cli(dir.path(), {"export", "-o", "same.pem"});
        EXPECT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(ReadBytes(dir / "same.pem"), Fixture("pair512/public.pem"));
    }
}

TEST(CliImport, ThePrivateKeyFilesOfOtherToolsAreNamedWithTheCommandThatConverts)
{
    const TempDir dir;
    for (const char *file : {"plain.pvk", "encrypted.pvk", "plain.ppk", "encrypted.ppk", "secret.asc", "secret.gpg",
                             "sshcom.key", "gpg-agent.key"}) {
        std::filesystem::copy_file(Fixtures / "other-formats" / file, dir / file);
        MakeOwnerOnly(dir / file);
    }
    const std::string pgp = "it is an OpenPGP secret key, which import does not read, and GnuPG writes its secret keys "
                            "in no format that import reads";
    const std::pair<const char *, std::string> refused[] = {
        // Read now, with its passphrase: there is no terminal here to ask for it.
        {"encrypted.pvk", "the key is encrypted and there is no terminal to ask for its passphrase"},
        {"sshcom.key", "it is an SSH.com private key; 'puttygen sshcom.key -O private-openssh -o key.pem' writes it "
                       "as PEM, which import reads"},
        {"gpg-agent.key", "it is a key from gpg-agent's own store, which import does not read"},
        {"plain.ppk", "it is a PuTTY private key; 'puttygen plain.ppk -O private-openssh -o key.pem' writes it as PEM, "
                      "which import reads"},
        {"encrypted.ppk", "it is a PuTTY private key; 'puttygen encrypted.ppk -O private-openssh -o key.pem' writes it "
                          "as PEM, which import reads"},
        {"secret.asc", pgp},
        {"secret.gpg", pgp},
    };
    for (const auto &[file, reason] : refused) {
        const CliRun run = Cli(dir.path(), {"import", file});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.err, "tarvelin-cli: cannot import " + std::string(file) + ": " + reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "private.key")) << file;
    }
    // A plain PVK is the same key blob with a header of its own.
    const CliRun plain = Cli(dir.path(), {"import", "plain.pvk"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(ReadBytes(dir / "private.key"), Fixture("pair512/private.key"));
    EXPECT_EQ(ReadBytes(dir / "public.key"), Fixture("pair512/public.key"));
}

// Starts tarvelin-cli ARGS in `dir` under strace, which applies `fault` to
// its first renameat2 (the exchange); output in run.out. The child is strace.
// LeakSanitizer's check at exit cannot run under a tracer.
pid_t HeldAtExchange(const std::filesystem::path &dir, const std::string &fault, const std::string &args)
{
    const std::string held = "export ASAN_OPTIONS=detect_leaks=0; exec strace -qq -o /dev/null -e trace=renameat2 "
                             "-e inject=renameat2:" + fault + ":when=1 " + Quoted(TARVELIN_CLI) + " " + args
                             + " >run.out 2>&1";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", held.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return child;
}

TEST(OutputGuard, AFileSwappedInAfterItsCheckIsLeftAlone)
{
    REQUIRE_COMMAND("strace", "strace");
    const TempDir dir;
    WriteBytes(dir / "private.key", Bytes("old"));
    WriteBytes(dir / "victim.pem", Fixture("pair512/private.pem"));
    // The generation is held at the exchange that puts the new private key in
    // place; meanwhile another program moves a key in under the checked name.
    const pid_t child = HeldAtExchange(dir.path(), "delay_enter=3000000", "generate -f -b 512");
    ASSERT_GE(child, 0);
    // Just before the exchange the new key gets a temporary name.
    bool staged = false;
    for (int i = 0; i < 400 && !staged; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            staged = staged || entry.path().filename().string().starts_with(".tarvelin-");
        if (!staged)
            ::usleep(25 * 1000);
    }
    ASSERT_TRUE(staged) << "the generation never staged its files";
    std::filesystem::rename(dir / "victim.pem", dir / "private.key");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << Text(dir / "run.out");
    EXPECT_TRUE(Contains(Text(dir / "run.out"), "it changed after it was checked")) << Text(dir / "run.out");
    EXPECT_EQ(ReadBytes(dir / "private.key"), Fixture("pair512/private.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
}

// A PEM private key with e = d = 1 over the fixture's primes: a "key" that
// encrypts to the plaintext itself.
KeyBlob PemWithExponentOne()
{
    const KeyBlob pem = Fixture("pair512/private.pem");
    EVP_PKEY *raw = nullptr;
    const DecoderHolder decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr));
    const unsigned char *in = pem.data();
    std::size_t length = pem.size();
    EXPECT_EQ(OSSL_DECODER_from_data(decoder.get(), &in, &length), 1);
    const PkeyHolder original(raw);
    const auto param = [&](const char *name) {
        BIGNUM *value = nullptr;
        EVP_PKEY_get_bn_param(original.get(), name, &value);
        return BignumHolder(value);
    };
    const BignumHolder n = param(OSSL_PKEY_PARAM_RSA_N), p = param(OSSL_PKEY_PARAM_RSA_FACTOR1),
                       q = param(OSSL_PKEY_PARAM_RSA_FACTOR2), iqmp = param(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    const std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>> build(OSSL_PARAM_BLD_new());
    const BignumHolder one(BN_new());
    BN_one(one.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, one.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, one.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, one.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, one.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get());
    const std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtxHolder ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *weak = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &weak, EVP_PKEY_KEYPAIR, params.get()), 1);
    const PkeyHolder weakKey(weak);
    const EncoderHolder encoder(
        OSSL_ENCODER_CTX_new_for_pkey(weakKey.get(), EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", nullptr));
    unsigned char *data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(encoder.get(), &data, &size), 1);
    KeyBlob encoded(data, data + size);
    OPENSSL_free(data);
    return encoded;
}

TEST(OutputGuard, ACleanupBesideAWriterInFlightLeavesItsFilesAlone)
{
    REQUIRE_COMMAND("strace", "strace");
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "new.txt", Bytes("licence for two seats\n"));
    WriteBytes(dir / "old.txt", Bytes("licence for one seat\n"));
    ASSERT_EQ(Cli(dir.path(), {"sign", "-o", "a.sig", "old.txt"}).status, 0);
    const KeyBlob oldSignature = ReadBytes(dir / "a.sig");
    // The writer stops just after swapping its new signature in: the old one
    // is then under a temporary name, which a second writer's cleanup sees.
    const pid_t child = HeldAtExchange(dir.path(), "signal=SIGSTOP", "sign -o a.sig new.txt");
    ASSERT_GE(child, 0);
    // strace's child, once it is stopped (state t or T in /proc).
    const auto stoppedWriter = [child]() -> pid_t {
        const std::string children = Text("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
        if (children.empty())
            return 0;
        const pid_t pid = std::stoi(children);
        const std::string stat = Text("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.find(") ");
        return state != std::string::npos && (stat[state + 2] == 't' || stat[state + 2] == 'T') ? pid : 0;
    };
    // Stopped after the exchange, not in strace's own stop at its start: the
    // new signature is in place and the old one under a temporary name.
    const auto swapped = [&] {
        bool named = false;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            named = named || entry.path().filename().string().starts_with(".tarvelin-");
        return named && ReadBytes(dir / "a.sig") != oldSignature;
    };
    pid_t writer = 0;
    for (int i = 0; i < 2400 && writer == 0; ++i) {
        writer = swapped() ? stoppedWriter() : 0;
        if (writer == 0)
            ::usleep(25 * 1000);
    }
    const auto stopAll = [&] {
        ::kill(child, SIGKILL);
        if (writer != 0)
            ::kill(writer, SIGKILL);
        ::waitpid(child, nullptr, 0);
    };
    if (writer == 0) {
        stopAll();
        FAIL() << "the writer never stopped at its exchange";
    }
    const CliRun second = Cli(dir.path(), {"sign", "-o", "b.sig", "new.txt"});
    EXPECT_EQ(second.status, 0) << second.err;
    // A SIGCONT that comes before strace has delivered the stop is undone by
    // it: continue until the writer has gone on.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 2400 && ended == 0; ++i) {
        ::kill(writer, SIGCONT);
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            ::usleep(25 * 1000);
    }
    if (ended != child) {
        stopAll();
        FAIL() << "the writer did not finish once continued";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Text(dir / "run.out");
    EXPECT_EQ(ReadBytes(dir / "a.sig"), ReadBytes(dir / "b.sig"));
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"a.sig", "b.sig", "new.txt", "old.txt", "private.key",
                                                              "public.key", "run.out"}));
}

TEST(SoundKeys, EveryCommandRefusesAnUnsoundKeyInOneSentence)
{
    // What each kind of damage reads as is the reader's own table
    // (KeyContentTest.cpp); here each command gives that sentence, one
    // damage each, and uses nothing of the key.
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    // The 512-bit private blob: header 20, modulus 64, then prime1, prime2,
    // exponent1, exponent2, coefficient (32 each), privateExponent 64.
    constexpr std::size_t prime1 = 84, exponent1 = 148, privateExponent = 244;
    const KeyBlob primeAndD = Flipped(privateBlob, {prime1 + 3, privateExponent + 5});
    const KeyBlob crtAndD = Flipped(privateBlob, {exponent1 + 3, privateExponent + 5});
    const std::string primes = "a damaged private key blob (the private key's primes do not give its modulus)";
    const std::string parts = "a damaged private key blob (the private key's parts do not belong together)";
    const struct {
        std::vector<std::string> command;
        const char *file; // which file of the pair is damaged
        KeyBlob bytes;
        std::string problem;
    } cases[] = {
        {{"encrypt", "data"}, "public.key", WithWord(publicBlob, 16, 1),
         "a damaged public key blob (the public exponent is 1)"},
        {{"verify", "--signature", "data.sig", "data"}, "public.key", KeyBlob(publicBlob.begin(), publicBlob.begin() + 50),
         "a damaged public key blob (its bit length 512 does not match its 50 bytes)"},
        {{"show", "--key", "public"}, "public.key", WithWord(publicBlob, 8, 0x32415352),
         "a damaged public key blob (its RSA magic is wrong)"},
        // A key of another format is read, and refused as a blob would be when unsound.
        {{"export"}, "public.key", Bytes("<RSAKeyValue><Modulus>AQAB</Modulus></RSAKeyValue>"),
         "its <RSAKeyValue> lacks the element <Exponent>"},
        {{"sign", "data"}, "private.key", primeAndD, primes},
        {{"decrypt", "data.sig"}, "private.key", crtAndD, parts},
        {{"show", "--key", "private"}, "private.key", crtAndD, parts},
        {{"export", "--key", "private"}, "private.key", primeAndD, primes},
    };
    const TempDir dir;
    WriteBytes(dir / "data", Bytes("licence for one seat\n"));
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    MakeOwnerOnly(dir / "private.key");
    ASSERT_EQ(Cli(dir.path(), {"sign", "--out", "data.sig", "data"}).status, 0);
    const auto damaged = [&](const std::string &file, const KeyBlob &bytes, const std::function<void()> &check) {
        WriteBytes(dir / file, bytes);
        check();
        WriteBytes(dir / file, Fixture("pair512/" + file));
    };
    for (const auto &c : cases) {
        damaged(c.file, c.bytes, [&] {
            const CliRun run = Cli(dir.path(), c.command);
            const std::string name = c.command[0] + " / " + c.problem;
            EXPECT_NE(run.status, 0) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_TRUE(Contains(run.err, c.file) && Contains(run.err, c.problem))
                << name << ": " << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << name;
        });
    }
    // info names the damaged file, and no pair.
    const struct {
        std::string file;
        KeyBlob bytes;
        std::string problem;
    } infoCases[] = {
        {"public.key", WithWord(publicBlob, 16, 4), "a damaged public key blob (the public exponent is 4)"},
        {"private.key", primeAndD, primes},
    };
    for (const auto &c : infoCases) {
        damaged(c.file, c.bytes, [&] {
            const CliRun info = Cli(dir.path(), {"info", "public.key", "private.key"});
            EXPECT_EQ(info.status, 1) << c.file;
            EXPECT_TRUE(Contains(info.out + info.err, c.file + ": " + c.problem)) << c.file << ": " << info.out << info.err;
            EXPECT_FALSE(Contains(info.out, "form one pair")) << c.file;
        });
    }

    WriteBytes(dir / "weak.pem", PemWithExponentOne());
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::remove(dir / file);
    const CliRun imported = Cli(dir.path(), {"import", "weak.pem"});
    EXPECT_EQ(imported.status, 1);
    EXPECT_TRUE(Contains(imported.err, "the public exponent is 1")) << imported.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
    EXPECT_FALSE(std::filesystem::exists(dir / "private.key"));
}

} // namespace
