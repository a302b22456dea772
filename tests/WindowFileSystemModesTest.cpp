// No private key byte on a file system that keeps no file modes, whichever
// front end writes: a real exFAT image, mounted as a USB stick is.
#include "MountSupport.h"
#include "WindowSupport.h"

#include <algorithm>

using namespace keys;
using namespace testing_support;

namespace {

// Tries to put private keys and decrypted text on a mounted exFAT image, first through four
// tarvelin-cli commands and then through the window, and expects a refusal that leaves the stick
// empty. The source files are prepared once in the test's own folder, while each round mounts a
// fresh image. After the last attempt the image is unmounted and its raw bytes are searched, which
// also finds what a directory listing no longer shows. A last mount, with owner-only modes, shows
// that the same writes then succeed.
const std::filesystem::path Fixtures = FixturePath("");

// Compares raw bytes, since key blobs may contain zeros. An empty needle counts as found in an
// image that has bytes, so a fixture that came out empty fails the test instead of passing it.
bool Found(const KeyBlob &haystack, const KeyBlob &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(KeyWindowTest, NoPrivateKeyByteLandsWhereOtherUsersCouldReadIt)
{
    REQUIRE_EXFAT();
    const KeyBlob privateBlob = ReadBytes(Fixtures / "pair512/private.key");
    // In a 512-bit private key blob the headers take 20 bytes and the modulus 64, so the first
    // prime starts at 84 and its 32 bytes end before 116.
    const KeyBlob prime(privateBlob.begin() + 84, privateBlob.begin() + 116);
    const KeyBlob plain = Bytes("licence server password: 7f3a9c\n");
    // What may land on the stick: nothing of the fixture's key or the plain text.
    std::filesystem::copy_file(Fixtures / "pair512/private.pem", dir / "server.pem");
    std::filesystem::copy_file(Fixtures / "pair512/public.key", dir / "public.key");
    std::filesystem::copy_file(Fixtures / "pair512/private.key", dir / "private.key");
    MakeOwnerOnly(dir / "server.pem");
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "secret.txt", plain);
    // The decrypt command below reads secret.bin. Were it missing, that command could fail for
    // another reason than the file system.
    ASSERT_EQ(Cli(dir.path(), {"encrypt", "-o", "secret.bin", "secret.txt"}).status, 0);

    // A umask of 022 takes only the write bits from group and others: 0777 becomes 0755, which
    // others can still read.
    for (const char *options : {"umask=022", ""}) {
        const TempDir work;
        ExfatMount stick(work, options);
        ASSERT_TRUE(stick.mounted()) << stick.problem();
        const std::string at = stick.path().string();
        const std::string sentence = "the file system at " + at + " keeps no file modes, so ";
        const struct {
            const char *name;
            std::vector<std::string> args;
            std::string reason;
        } commands[] = {
            {"generate", {"generate", "--bits", "512", "--public", at + "/public.key", "--private", at + "/private.key"},
             "the private key would be readable by other users"},
            {"import", {"import", "server.pem", "--public", at + "/public.key", "--private", at + "/private.key"},
             "the private key would be readable by other users"},
            {"export", {"export", "--key", "private", "-o", at + "/server.pem"},
             "the private key would be readable by other users"},
            {"decrypt", {"decrypt", "-o", at + "/secret.txt", "secret.bin"},
             "what it holds would be readable by other users"},
        };
        for (const auto &c : commands) {
            const CliRun run = Cli(dir.path(), c.args);
            EXPECT_EQ(run.status, 1) << options << " / " << c.name;
            EXPECT_TRUE(Contains(run.err, sentence + c.reason)) << options << " / " << c.name << ": " << run.err;
            // One newline means one line of output: the refusal comes alone, with no second
            // message after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(EntriesOf(stick.path()), std::vector<std::string>{}) << options << " / " << c.name;
        }

        const auto form = Open({at + "/public.key", at + "/private.key"});
        form->btnGenKeysClick();
        const WindowView view = ViewOf(*form);
        EXPECT_TRUE(Contains(view.instructions, sentence + "the private key would be readable by other users"))
            << options << ": " << view.instructions;
        // Both edits stay empty, so a pair that could not be stored is not shown as if it existed.
        EXPECT_EQ(view.publicText, "");
        EXPECT_EQ(view.privateText, "");
        EXPECT_EQ(EntriesOf(stick.path()), std::vector<std::string>{}) << options << " / window";

        // Nothing reached the image itself, not even in a file removed again.
        stick.Unmount();
        // Read only after the unmount, which writes out what the kernel still held in memory.
        const KeyBlob image = stick.Image();
        EXPECT_FALSE(Found(image, prime)) << options;
        // The search for the prime finds a binary blob only, since base64 hides those bytes. A PEM
        // file is found by the words of its header line.
        EXPECT_FALSE(Found(image, Bytes("PRIVATE KEY"))) << options;
        EXPECT_FALSE(Found(image, plain)) << options;
    }

    // Where the mount gives files to their owner alone, the stick holds a pair.
    const TempDir work;
    // A umask of 077 turns 0777 into 0700, so nobody but the owner can read the files.
    ExfatMount stick(work, "umask=077");
    ASSERT_TRUE(stick.mounted()) << stick.problem();
    const std::string at = stick.path().string();
    const CliRun generated =
        Cli(dir.path(), {"generate", "--bits", "512", "--public", at + "/public.key", "--private", at + "/private.key"});
    EXPECT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(Cli(dir.path(), {"info", "--public", at + "/public.key", "--private", at + "/private.key"}).status, 0);
    // The mask 077 keeps just the bits of group and others, so the owner's own bits do not matter
    // here.
    EXPECT_EQ(FileMode(stick / "private.key") & 077, 0u);
    const CliRun exported = Cli(dir.path(), {"export", "--key", "private", "-o", at + "/server.pem"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
}

} // namespace
