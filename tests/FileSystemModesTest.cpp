// Key files on a file system that keeps no file modes: a real exFAT image,
// mounted through a loop device with exfat-fuse, as a USB stick is.
#include "CliRun.h"
#include "WindowSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;

namespace {

const std::filesystem::path Fixtures = FixturePath("");

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool Found(const KeyBlob &haystack, const KeyBlob &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// An exFAT image of its own, mounted with the given options.
class ExfatMount {
public:
    ExfatMount(const TempDir &work, const std::string &options) : image_(work / "exfat.img"), mount_(work / "stick")
    {
        std::filesystem::create_directory(mount_);
        std::ofstream(image_).close();
        std::filesystem::resize_file(image_, 8 << 20);
        const CliRun loop = Shell(work.path(), "losetup --find --show " + Quoted(image_.string()));
        if (loop.status != 0) {
            problem_ = "no loop device: " + loop.err;
            return;
        }
        device_ = loop.out.substr(0, loop.out.find('\n'));
        const std::string mountOptions = options.empty() ? std::string() : " -o " + options;
        const CliRun made = Shell(work.path(), "mkfs.exfat " + device_ + " >/dev/null && mount.exfat-fuse"
                                                   + mountOptions + " " + device_ + " " + Quoted(mount_.string()));
        mounted_ = made.status == 0;
        if (!mounted_)
            problem_ = "exfat-fuse did not mount the image: " + made.err;
    }
    ~ExfatMount()
    {
        Unmount();
        if (!device_.empty())
            Shell("/", "losetup -d " + device_);
    }
    ExfatMount(const ExfatMount &) = delete;
    ExfatMount &operator=(const ExfatMount &) = delete;

    void Unmount()
    {
        if (mounted_)
            Shell("/", "umount " + Quoted(mount_.string()));
        mounted_ = false;
    }
    bool mounted() const { return mounted_; }
    const std::string &problem() const { return problem_; }
    std::filesystem::path operator/(const std::string &name) const { return mount_ / name; }
    const std::filesystem::path &path() const { return mount_; }
    KeyBlob Image() const { return ReadBytes(image_); }

private:
    std::filesystem::path image_;
    std::filesystem::path mount_;
    std::string device_;
    bool mounted_ = false;
    std::string problem_;
};

// Why this machine cannot run the test at all, or nothing.
std::optional<std::string> CannotMount()
{
    if (::geteuid() != 0)
        return "mounting an exFAT image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no FUSE in this kernel (/dev/fuse)";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no loop devices here (/dev/loop-control)";
    return std::nullopt;
}

// Root, FUSE and a loop device are what no install gives; the tools are
// installed by the test setup, so on CI their absence is a failure.
#define REQUIRE_EXFAT()                                                                                                \
    do {                                                                                                               \
        if (const auto reason = CannotMount())                                                                         \
            GTEST_SKIP() << *reason;                                                                                   \
        REQUIRE_COMMAND("mkfs.exfat", "exfatprogs");                                                                   \
        REQUIRE_COMMAND("mount.exfat-fuse", "exfat-fuse");                                                             \
        REQUIRE_COMMAND("losetup", "mount");                                                                           \
    } while (false)

std::vector<std::string> Entries(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(KeyWindowTest, NoPrivateKeyByteLandsWhereOtherUsersCouldReadIt)
{
    REQUIRE_EXFAT();
    const KeyBlob privateBlob = ReadBytes(Fixtures / "pair512/private.key");
    const KeyBlob prime(privateBlob.begin() + 84, privateBlob.begin() + 116);
    const KeyBlob plain = Bytes("licence server password: 7f3a9c\n");
    // What may land on the stick: nothing of the fixture's key or the plain text.
    std::filesystem::copy_file(Fixtures / "pair512/private.pem", dir / "server.pem");
    std::filesystem::copy_file(Fixtures / "pair512/public.key", dir / "public.key");
    std::filesystem::copy_file(Fixtures / "pair512/private.key", dir / "private.key");
    MakeOwnerOnly(dir / "server.pem");
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "secret.txt", plain);
    ASSERT_EQ(Cli(dir.path(), {"encrypt", "-o", "secret.bin", "secret.txt"}).status, 0);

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
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(Entries(stick.path()), std::vector<std::string>{}) << options << " / " << c.name;
        }

        const auto form = Open({at + "/public.key", at + "/private.key"});
        form->btnGenKeysClick();
        const WindowView view = ViewOf(*form);
        EXPECT_TRUE(Contains(view.instructions, sentence + "the private key would be readable by other users"))
            << options << ": " << view.instructions;
        EXPECT_EQ(view.publicText, "");
        EXPECT_EQ(view.privateText, "");
        EXPECT_EQ(Entries(stick.path()), std::vector<std::string>{}) << options << " / window";

        // Nothing reached the image itself, not even in a file removed again.
        stick.Unmount();
        const KeyBlob image = stick.Image();
        EXPECT_FALSE(Found(image, prime)) << options;
        EXPECT_FALSE(Found(image, Bytes("PRIVATE KEY"))) << options;
        EXPECT_FALSE(Found(image, plain)) << options;
    }

    // Where the mount gives files to their owner alone, the stick holds a pair.
    const TempDir work;
    ExfatMount stick(work, "umask=077");
    ASSERT_TRUE(stick.mounted()) << stick.problem();
    const std::string at = stick.path().string();
    const CliRun generated =
        Cli(dir.path(), {"generate", "--bits", "512", "--public", at + "/public.key", "--private", at + "/private.key"});
    EXPECT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(Cli(dir.path(), {"info", "--public", at + "/public.key", "--private", at + "/private.key"}).status, 0);
    EXPECT_EQ(FileMode(stick / "private.key") & 077, 0u);
    const CliRun exported = Cli(dir.path(), {"export", "--key", "private", "-o", at + "/server.pem"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
}

// FAT refuses a chmod it cannot store (EPERM) where exFAT takes it without
// effect; bindfs refuses it the same way, over a directory of ours.
TEST(PrivateKeyModes, AFileSystemThatRefusesChmodIsJudgedByTheModeItGives)
{
    if (const auto reason = CannotMount())
        GTEST_SKIP() << *reason;
    REQUIRE_COMMAND("bindfs", "bindfs");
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
        const TempDir backing;
        const TempDir view;
        ASSERT_EQ(Shell("/", std::string("bindfs ") + m.options + " " + Quoted(backing.path().string()) + " "
                                 + Quoted(view.path().string()))
                      .status,
                  0)
            << m.options;
        const CliRun run = Cli(view.path(), {"generate", "--bits", "512", "--quiet"});
        Shell("/", "fusermount -u " + Quoted(view.path().string()));
        if (m.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << m.options << ": " << run.err;
            EXPECT_EQ(FileMode(backing / "private.key"), 0600u) << m.options;
        } else {
            EXPECT_EQ(run.status, 1) << m.options;
            EXPECT_EQ(run.err, "tarvelin-cli: Could not write the key file private.key: the file system at "
                                   + view.path().string() + " " + m.refusal + "\n");
            EXPECT_EQ(Entries(backing.path()), std::vector<std::string>{}) << m.options;
        }
    }
}

TEST(PrivateKeyModes, AKeyThatOthersCanReadIsUsedWithOneWarningLine)
{
    const TempDir dir;
    for (const char *file : {"public.key", "private.key"})
        std::filesystem::copy_file(Fixtures / "pair512" / file, dir / file);
    WriteBytes(dir / "licence.txt", Bytes("one seat\n"));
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
        std::filesystem::permissions(dir / "private.key", m.mode);
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"sign", "-o", "licence.sig", "licence.txt"},
                 {"show"},
                 {"export", "--key", "private"},
                 {"public-from-private", "--quiet"}}) {
            if (args[0] == "public-from-private")
                std::filesystem::remove(dir / "public.key"); // rebuilt from the private key
            const CliRun run = Cli(dir.path(), args);
            EXPECT_EQ(run.status, 0) << args[0];
            EXPECT_EQ(run.err, m.warning) << args[0];
        }
    }
}

} // namespace
