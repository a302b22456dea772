// One pair on disk, whatever happens around it: a second program, umasks,
// odd limits, standard streams that are closed or full. What the window makes
// of the same is in WindowPairSafetyTest.cpp.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;

namespace {

// True once some process holds a flock on the inode `ino`, as /proc/locks shows it.
bool FlockHeldOn(ino_t ino)
{
    std::ifstream locks("/proc/locks");
    const std::string tail = std::string(":").append(std::to_string(ino)).append(" ");
    for (std::string line; std::getline(locks, line);)
        if (Contains(line, "FLOCK") && Contains(line, tail))
            return true;
    return false;
}

TEST(PairSafety, TwoGenerationsAtOnceLeaveOnePairAndOneRefusal)
{
    REQUIRE_COMMAND("strace", "strace");
    const TempDir dir;
    // The first generation is held inside its first fsync, which comes after
    // it has taken the lock; the second starts only once /proc/locks shows
    // that lock, so the two overlap for certain.
    // LeakSanitizer's check at exit cannot run under a tracer.
    const std::string first = "export ASAN_OPTIONS=detect_leaks=0; exec strace -qq -o /dev/null -e trace=fsync "
                              "-e inject=fsync:delay_enter=3000000:when=1 "
                              + Quoted(TARVELIN_CLI) + " generate --bits 512 >first.out 2>&1";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", first.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        held = FlockHeldOn(st.st_ino);
        if (!held)
            ::usleep(50 * 1000);
    }
    ASSERT_TRUE(held) << "the first generation never took the lock";
    const CliRun second = Cli(dir.path(), {"generate", "--bits", "512"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "tarvelin-cli: another program is writing key files in .; try again when it has finished\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Text(dir / "first.out");
    EXPECT_EQ(Cli(dir.path(), {"info", "public.key", "private.key"}).status, 0);
}

TEST(PairSafety, ALockedPairFailsAtOnceAndWritesNothing)
{
    const TempDir dir;
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const CliRun run = Cli(dir.path(), {"generate", "--bits", "512"});
    ::close(held);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvelin-cli: another program is writing key files in .; try again when it has finished\n");
    EXPECT_TRUE(EntriesOf(dir.path()).empty());
}

TEST(PairSafety, UmasksAndFileSizeLimitsGiveSafeModesOrOneSentence)
{
    const std::pair<const char *, unsigned> umasks[] = {{"0000", 0644}, {"0022", 0644}, {"0077", 0600}, {"0777", 0600}};
    for (const auto &[mask, publicMode] : umasks) {
        const TempDir dir;
        const CliRun run = Shell(dir.path(), std::string("umask ") + mask + " && " + Quoted(TARVELIN_CLI) + " generate --bits 512");
        ASSERT_EQ(run.status, 0) << mask << ": " << run.err;
        EXPECT_EQ(FileMode(dir / "public.key"), publicMode) << mask;
        EXPECT_EQ(FileMode(dir / "private.key"), 0600u) << mask;
        EXPECT_EQ(Cli(dir.path(), {"show"}).status, 0) << mask << ": the owner reads both";
    }

    const TempDir dir;
    WriteBytes(dir / "public.key", Bytes("old public"));
    // 1 KiB: the public blob fits, the 2048-bit private one does not.
    const CliRun limited = Shell(dir.path(), "ulimit -f 1 && " + Quoted(TARVELIN_CLI) + " generate --bits 2048 --force");
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "tarvelin-cli: could not write the key file private.key: File too large\n");
    EXPECT_EQ(ReadBytes(dir / "public.key"), Bytes("old public"));
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"public.key"});
}

// The program makes itself non-dumpable, which gives its /proc/self entries
// to root. An ordinary user must still get the umask's mode (read from
// /proc/self/status) and the unnamed file linked in through /proc/self/fd
// (its fallback needs a capability that user lacks), as on a disk with O_TMPFILE.
TEST(PairSafety, AnOrdinaryUserGetsUmaskModesFromAProgramThatCannotBeDumped)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    if (const auto reason = OthersLockedOut())
        GTEST_SKIP() << *reason;
    // The build tree may sit in a folder closed to others (a home, mktemp -d):
    // the program is run from a copy that nobody can reach.
    const TempDir bin(TempRootOthersReach());
    ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
    const std::filesystem::path cli = bin / "tarvelin-cli";
    std::filesystem::copy_file(TARVELIN_CLI, cli);
    ASSERT_EQ(::chmod(cli.c_str(), 0755), 0);
    const std::pair<const char *, unsigned> umasks[] = {{"0027", 0640}, {"0077", 0600}};
    for (const auto &[mask, publicMode] : umasks) {
        const TempDir dir(TempRootOthersReach());
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0); // nobody
        const CliRun run = Shell(dir.path(), std::string("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"umask ")
                                                 + mask + " && exec " + Quoted(cli.string()) + " generate --bits 512\"");
        ASSERT_EQ(run.status, 0) << mask << ": " << run.err;
        EXPECT_EQ(FileMode(dir / "public.key"), publicMode) << mask;
        EXPECT_EQ(FileMode(dir / "private.key"), 0600u) << mask;
    }
}

} // namespace

namespace {

TEST(CliOutput, OutputThatCannotBeWrittenIsAFailureAndAClosedPipeIsQuiet)
{
    const TempDir dir;
    MakePair(dir.path(), "public.key", "private.key");
    const std::string cli = Quoted(TARVELIN_CLI);
    for (const char *command : {"show", "info public.key private.key", "export", "--help"}) {
        const CliRun full = Shell(dir.path(), cli + " " + command + " >/dev/full");
        EXPECT_EQ(full.status, 1) << command;
        EXPECT_EQ(full.err, "tarvelin-cli: cannot write output: No space left on device\n") << command;
    }
    // The reader is gone before anything is written: no message, no core dump.
    const CliRun piped = Shell(dir.path(), "bash -c " + Quoted("(sleep 0.2; exec " + cli + " show --key private) | true; "
                                                               "echo \"status ${PIPESTATUS[0]}\""));
    EXPECT_TRUE(piped.out == "status 141\n" || piped.out == "status 0\n") << piped.out;
    EXPECT_EQ(piped.err, "");
}

// A descriptor closed at start is /dev/null to every file the program opens,
// and the closed stream still fails when something goes to it.
TEST(CliOutput, ClosedStandardDescriptorsFailOnlyWhatUsesThem)
{
    const TempDir dir;
    MakePair(dir.path(), "public.key", "private.key");
    WriteBytes(dir / "msg", Bytes("message"));
    const std::string cli = Quoted(TARVELIN_CLI);
    ASSERT_EQ(Shell(dir.path(), "openssl pkcs8 -topk8 -in " + Quoted(FixturePath("pair512/private.pem"))
                                    + " -passout pass:secret -out encrypted.pem").status, 0);
    struct Row {
        const char *command;
        int status;
        const char *err;
    };
    const Row rows[] = {
        {"sign --out msg.sig msg >&-", 0, ""},
        {"encrypt --out msg.enc msg >&-", 0, ""},
        {"decrypt --out msg.dec msg.enc >&-", 0, ""},
        {"export --key public --out copy.pem >&-", 0, ""},
        {"sign --out quiet.sig msg 2>&-", 0, ""},
        {"verify --signature msg.sig msg <&-", 0, ""},
        {"show >&-", 1, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        {"--help >&-", 1, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        {"sign --out stdin.sig - <&-", 1, "tarvelin-cli: cannot read standard input: Bad file descriptor\n"},
        // A check whose answer is lost is no mismatch.
        {"verify --signature msg.sig msg >&-", 2, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        {"verify --signature msg.sig msg >/dev/full", 2, "tarvelin-cli: cannot write output: No space left on device\n"},
        {"import --passin fd:1 --public i.pub --private i.prv encrypted.pem >&-", 1,
         "tarvelin-cli: cannot read the passphrase from descriptor 1: Bad file descriptor\n"},
        // A closed descriptor's name reaches nothing behind it.
        {"verify --signature /dev/stdin msg <&-", 2, "tarvelin-cli: cannot read /dev/stdin: Bad file descriptor\n"},
        {"import --passin file:/dev/stdin --public i.pub --private i.prv encrypted.pem <&-", 1,
         "tarvelin-cli: cannot read the passphrase from standard input: Bad file descriptor\n"},
    };
    for (const Row &row : rows) {
        const CliRun run = Shell(dir.path(), cli + " " + row.command);
        EXPECT_EQ(run.status, row.status) << row.command << ": " << run.err;
        EXPECT_EQ(run.err, row.err) << row.command;
    }
    EXPECT_EQ(Shell(dir.path(), cli + " verify --signature msg.sig msg").status, 0);
    EXPECT_EQ(ReadBytes(dir / "msg.dec"), Bytes("message"));
    EXPECT_EQ(Shell(dir.path(), cli + " export --key public").out, Text(dir / "copy.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stdin.sig"));
    EXPECT_FALSE(std::filesystem::exists(dir / "i.prv"));

    // Its report lost, a generation still leaves a sound pair and says so.
    const TempDir fresh;
    const CliRun generated = Shell(fresh.path(), cli + " generate --bits 512 >&-");
    EXPECT_EQ(generated.status, 1);
    EXPECT_EQ(generated.err.rfind("tarvelin-cli: generated a 512-bit key pair: public.key, private.key (cannot print "
                                  "this to standard output: Bad file descriptor)\n", 0), 0u)
        << generated.err;
    EXPECT_EQ(Shell(fresh.path(), cli + " info").status, 0);
}

} // namespace
