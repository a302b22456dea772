// Key files on file systems that keep no file modes or refuse chmod, and a
// private key that others can read.
#include "MountSupport.h"

#include <gtest/gtest.h>

using namespace keys;
using namespace testing_support;

namespace {

const std::filesystem::path Fixtures = FixturePath("");

// FAT refuses a chmod it cannot store (EPERM) where exFAT takes it without
// effect; bindfs refuses it the same way, over a directory of ours.
TEST(PrivateKeyModes, AFileSystemThatRefusesChmodIsJudgedByTheModeItGives)
{
    if (const auto reason = CannotMount())
        GTEST_SKIP() << *reason;
    REQUIRE_COMMAND("bindfs", "bindfs");
    // In all three rows chmod fails, so the result must come from what the new file shows. Row one
    // shows 0600 and is written; row two shows 0644, which others can read, and is refused; row
    // three shows 0600 too, but with nobody as the owner, and is refused for that.
    const struct {
        const char *options;
        std::string refusal; // empty: the pair is written
    } mounts[] = {
        {"--chmod-deny --create-with-perms=0600", ""},
        {"--chmod-deny --perms=0644", "keeps no file modes, so the private key would be readable by other users"},
        // A mount that gives its files to one user (uid=, NFS's root_squash).
        {"--force-user=nobody --create-with-perms=0600",
         "gives new files to another owner, so the private key would be readable by that user"},
    };
    for (const auto &m : mounts) {
        // Made anew for each row, so that a key pair written under one mount cannot be found under
        // the next.
        const TempDir backing;
        const TempDir view;
        ASSERT_EQ(Shell("/", std::string("bindfs ") + m.options + " " + Quoted(backing.path().string()) + " "
                                 + Quoted(view.path().string()))
                      .status,
                  0)
            << m.options;
        const CliRun run = Cli(view.path(), {"generate", "--bits", "512", "--quiet"});
        // Unmounted before the checks, whatever the run gave: they then read modes and entries
        // from the backing directory itself, not through the options of the mount.
        Shell("/", "fusermount -u " + Quoted(view.path().string()));
        if (m.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << m.options << ": " << run.err;
            EXPECT_EQ(FileMode(backing / "private.key"), 0600u) << m.options;
        } else {
            EXPECT_EQ(run.status, 1) << m.options;
            EXPECT_EQ(run.err, "tarvelin-cli: could not write the key file private.key: the file system at "
                                   + view.path().string() + " " + m.refusal + "\n");
            // Refusing the private key must stop the whole pair: no public key and no temporary
            // file may stay behind.
            EXPECT_EQ(EntriesOf(backing.path()), std::vector<std::string>{}) << m.options;
        }
    }
}

// Runs four commands that use the private key under each of four modes. The mode must never make a
// command fail, and stderr is compared whole, so a second warning or any other line fails the test
// as surely as a missing one.
TEST(PrivateKeyModes, AKeyThatOthersCanReadIsUsedWithOneWarningLine)
{
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    WriteBytes(dir / "licence.txt", Bytes("one seat\n"));
    // A read bit for group or others gives "can read"; a write bit alone gives "can change". The
    // mode in the text is the sum of the bits: 0600 and group read 0040 make 0640.
    const struct {
        std::filesystem::perms mode;
        std::string warning;
    } modes[] = {
        {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ""},
        {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read,
         "tarvelin-cli: warning: private.key holds a private key that other users can read (mode 0640)\n"},
        {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::others_read,
         "tarvelin-cli: warning: private.key holds a private key that other users can read (mode 0604)\n"},
        {std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_write,
         "tarvelin-cli: warning: private.key holds a private key that other users can change (mode 0620)\n"},
    };
    for (const auto &m : modes) {
        // Replaces the whole mode, so no bit of the row before stays set.
        std::filesystem::permissions(dir / "private.key", m.mode);
        // From the second mode on, sign finds the licence.sig of the round before and has to
        // replace it without adding to stderr.
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"sign", "-o", "licence.sig", "licence.txt"},
                 {"show"},
                 {"export", "--key", "private"},
                 {"public-from-private", "--quiet"}}) {
            // This command comes last in the list because it starts without public.key; its
            // success puts the file back, and the next mode begins with a whole pair again.
            if (args[0] == "public-from-private")
                std::filesystem::remove(dir / "public.key"); // rebuilt from the private key
            const CliRun run = Cli(dir.path(), args);
            EXPECT_EQ(run.status, 0) << args[0];
            EXPECT_EQ(run.err, m.warning) << args[0];
        }
    }
}

} // namespace

// On a stick whose files everyone may change (exfat-fuse's default, umask=000),
// only what holds a secret is refused; a signature, a ciphertext or a public
// key is written as a shell's redirection would write it, with a warning.
TEST(OutputModes, OnAFileSystemWithoutModesOnlySecretsAreRefused)
{
    REQUIRE_EXFAT();
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    // A copy that others could read would add the private key's own warning to stderr, and the
    // exact comparison below would fail for sign.
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "licence.txt", Bytes("one seat\n"));
    // Made on the ordinary file system beforehand, as the input of the decrypt case; the encrypt
    // case writes a file of the same name, but on the stick.
    ASSERT_EQ(Cli(dir.path(), {"encrypt", "-o", "licence.bin", "licence.txt"}).status, 0);
    const TempDir work;
    // Declared after the directory it is built on, so it is destroyed before that directory is.
    ExfatMount stick(work, "umask=000");
    ASSERT_TRUE(stick.mounted()) << stick.problem();
    const std::string at = stick.path().string();
    // Keys and inputs are read from dir, and only the output path lies on the stick, so each
    // result depends on the output alone. Decrypted text counts as a secret just as the private
    // key does, with a wording of its own.
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string refusal; // empty: written, with the warning
    } cases[] = {
        {{"sign", "-o", at + "/licence.sig", "licence.txt"}, "licence.sig", ""},
        {{"encrypt", "-o", at + "/licence.bin", "licence.txt"}, "licence.bin", ""},
        {{"export", "-o", at + "/public.pem"}, "public.pem", ""},
        {{"public-from-private", "--public", at + "/public.key", "--quiet"}, "public.key", ""},
        {{"decrypt", "-o", at + "/licence.txt", "licence.bin"}, "licence.txt",
         "keeps no file modes, so what it holds would be readable by other users"},
        {{"export", "--key", "private", "-o", at + "/server.pem"}, "server.pem",
         "keeps no file modes, so the private key would be readable by other users"},
    };
    for (const auto &c : cases) {
        const CliRun run = Cli(dir.path(), c.args);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
            // Compared whole: one line that names both the mount and the file, and nothing else.
            EXPECT_EQ(run.err, "tarvelin-cli: warning: the file system at " + at
                                   + " keeps no file modes, so other users can change " + at + "/" + c.file + "\n");
            EXPECT_GT(std::filesystem::file_size(stick / c.file), 0u) << c.file;
        } else {
            EXPECT_EQ(run.status, 1) << c.file;
            EXPECT_TRUE(Contains(run.err, c.refusal)) << c.file << ": " << run.err;
            // The refusal must come without leaving even an empty file under the target's name.
            EXPECT_FALSE(std::filesystem::exists(stick / c.file)) << c.file;
        }
    }
    // The size check above shows only that something was written; verifying the first case's
    // signature shows that its bytes arrived intact.
    EXPECT_EQ(Cli(dir.path(), {"verify", "--signature", at + "/licence.sig", "licence.txt"}).status, 0);
}
