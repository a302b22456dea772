// One pair on disk, whatever happens around it: mistakes, a second program,
// a lone private key, planted links, names that are not UTF-8, odd limits.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;

namespace {

std::map<std::string, KeyBlob> Snapshot(const std::filesystem::path &dir)
{
    std::map<std::string, KeyBlob> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = ReadBytes(entry.path());
    return files;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A 512-bit pair written by the CLI under these names.
void MakePair(const std::filesystem::path &dir, const std::string &pub, const std::string &prv)
{
    ASSERT_EQ(Cli(dir, {"generate", "--bits", "512", "--public", pub, "--private", prv}).status, 0);
}

TEST_F(KeyWindowTest, TwoNamesForOneFileAreNeverAPair)
{
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> setUp;
        std::string publicPath;
        std::string privatePath;
    };
    const Case cases[] = {
        {"one name twice", nullptr, "k", "k"},
        {"a link to the private file", [](const TempDir &d) { std::filesystem::create_symlink("private.key", d / "public.key"); },
         "public.key", "private.key"},
        {"a hard link", [](const TempDir &d) {
             WriteBytes(d / "private.key", {});
             std::filesystem::create_hard_link(d / "private.key", d / "public.key");
         }, "public.key", "private.key"},
        {"another spelling", nullptr, "./sub/../k", "k"},
    };
    std::filesystem::create_directory(dir / "sub");
    for (const Case &c : cases) {
        for (const char *name : {"k", "public.key", "private.key"})
            std::filesystem::remove(dir / name);
        if (c.setUp)
            c.setUp(dir);
        const auto before = Snapshot(dir.path());
        const CliRun run = Cli(dir.path(), {"generate", "--bits", "512", "--public", c.publicPath, "--private", c.privatePath});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(Contains(run.err, "name the same file")) << c.name << ": " << run.err;
        const auto form = Open({c.publicPath, c.privatePath});
        form->btnGenKeysClick();
        EXPECT_FALSE(ViewOf(*form).generateEnabled) << c.name;
        EXPECT_TRUE(Contains(ViewOf(*form).instructions, "name the same file")) << c.name;
        EXPECT_EQ(Snapshot(dir.path()), before) << c.name;
    }

    // Names that differ only in bytes that are not UTF-8 are two files.
    const CliRun two = Cli(dir.path(), {"generate", "--bits", "512", "--public", "k\xe9", "--private", "k\xe8"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(GetKeyLength(Read("k\xe9")), 512);
    EXPECT_EQ(InspectKeyBlob(Read("k\xe8"))->type, KeyBlobType::PrivateKeyBlob);
}

TEST_F(KeyWindowTest, APrivateKeyIsNeverShownAsThePublicKey)
{
    MakePair(dir.path(), "public.key", "private.key");
    const KeyBlob privateKey = Read("private.key");
    KeyBlob damaged(privateKey.begin(), privateKey.begin() + 100); // header says PRIVATEKEYBLOB, too short to import
    for (const KeyBlob &inPublicSlot : {privateKey, damaged}) {
        Write("public.key", inPublicSlot);
        const CliRun shown = Cli(dir.path(), {"show", "--key", "public"});
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(shown.out, "");
        EXPECT_TRUE(Contains(shown.err, "tarvelin-cli: public.key holds a ")) << shown.err;
        EXPECT_TRUE(Contains(shown.err, "private key blob")) << shown.err;
        EXPECT_EQ(Cli(dir.path(), {"show"}).status, 1);
        EXPECT_EQ(Cli(dir.path(), {"generate", "--force"}).status, 1);
        const auto form = Open();
        const WindowView view = ViewOf(*form);
        EXPECT_EQ(view.publicText, "");
        EXPECT_EQ(view.privateText, "");
        EXPECT_FALSE(view.generateEnabled);
        EXPECT_EQ(view.instructions, "public.key holds a private key, not a public key; move it away, then start again.");
        EXPECT_EQ(Read("public.key"), inPublicSlot);
    }
    // Content that is no key at all is still shown as it is in the window,
    // but never handed to a build as the public key.
    Write("public.key", Bytes("abc"));
    EXPECT_EQ(ViewOf(*Open()).publicText, "unsigned char key[] = {97,98,99}");
    const CliRun junk = Cli(dir.path(), {"show", "--key", "public"});
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.out, "");
    EXPECT_EQ(junk.err, "tarvelin-cli: public.key holds 3 bytes that are not a key, not the public key blob of private.key\n");
}

TEST_F(KeyWindowTest, TwoHalvesOfDifferentKeysAreNamedAndRefused)
{
    MakePair(dir.path(), "a.pub", "a.prv");
    MakePair(dir.path(), "b.pub", "b.prv");
    const auto form = Open({"a.pub", "b.prv"});
    const WindowView view = ViewOf(*form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_EQ(view.publicText, notation::BytesToCppArray(Read("a.pub")));
    EXPECT_EQ(view.instructions, "a.pub and b.prv are not one key pair. " + DeleteInstruction("a.pub", "b.prv"));
    const CliRun shown = Cli(dir.path(), {"show", "--public", "a.pub", "--private", "b.prv"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err, "tarvelin-cli: a.pub and b.prv are not one key pair\n");
    for (const char *which : {"public", "private"})
        EXPECT_EQ(Cli(dir.path(), {"show", "--key", which, "--public", "a.pub", "--private", "b.prv"}).status, 1) << which;
    EXPECT_EQ(Cli(dir.path(), {"info", "a.pub", "b.prv"}).status, 1);
    EXPECT_EQ(Cli(dir.path(), {"info", "a.pub", "a.prv"}).status, 0);
    // A public key in the private slot is no pair either.
    EXPECT_EQ(Cli(dir.path(), {"show", "--public", "a.pub", "--private", "a.pub"}).status, 1);
}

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
    EXPECT_EQ(second.err, "tarvelin-cli: Another program is writing key files in .; try again when it has finished\n");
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
    EXPECT_EQ(run.err, "tarvelin-cli: Another program is writing key files in .; try again when it has finished\n");
    EXPECT_TRUE(EntriesOf(dir.path()).empty());
}

TEST_F(KeyWindowTest, APairWrittenWhileTheWindowIsOpenIsShownNotReplaced)
{
    const auto form = Open();
    MakePair(dir.path(), "public.key", "private.key");
    const auto before = Snapshot(dir.path());
    form->btnGenKeysClick();
    EXPECT_EQ(Snapshot(dir.path()), before);
    const WindowView view = ViewOf(*form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_EQ(view.publicText, notation::BytesToCppArray(Read("public.key")));
    EXPECT_EQ(view.instructions, "public.key and private.key already hold a key pair; delete them before generating new "
                                 "keys. " + DeleteInstruction("public.key", "private.key"));
}

TEST_F(KeyWindowTest, ALonePrivateKeyIsReplacedOnlyWhenTheUserSaysSo)
{
    MakePair(dir.path(), "public.key", "private.key");
    std::filesystem::remove(dir / "public.key");
    const KeyBlob lonePrivate = Read("private.key");

    const auto form = Open();
    QString question;
    AnswerNextQuestion(QMessageBox::No, question);
    form->btnGenKeysClick();
    EXPECT_EQ(question.toStdString(),
              "private.key holds a private key without its public key. Replace it with a new pair?");
    EXPECT_EQ(Read("private.key"), lonePrivate);
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
    ExpectNoPairState(*form);

    const CliRun refused = Cli(dir.path(), {"generate", "--bits", "512"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "public-from-private")) << refused.err;
    EXPECT_EQ(Read("private.key"), lonePrivate);

    // The missing half is rebuilt, not replaced.
    const CliRun rebuilt = Cli(dir.path(), {"public-from-private"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(Read("public.key"), *PublicKeyBlobOf(lonePrivate));
    EXPECT_EQ(Cli(dir.path(), {"public-from-private"}).status, 1) << "an existing public key is never replaced";

    std::filesystem::remove(dir / "public.key");
    AnswerNextQuestion(QMessageBox::Yes, question);
    form->btnGenKeysClick();
    EXPECT_NE(Read("private.key"), lonePrivate);
    EXPECT_EQ(Cli(dir.path(), {"info", "public.key", "private.key"}).status, 0);
    EXPECT_FALSE(ViewOf(*form).generateEnabled);

    std::filesystem::remove(dir / "public.key");
    EXPECT_EQ(Cli(dir.path(), {"generate", "--bits", "512", "--force"}).status, 0);
}

TEST_F(KeyWindowTest, ATypedSizeCountsAsTheItemItSpellsHoweverTheButtonIsPressed)
{
    const std::string refusal =
        "The window makes 512-, 1024- and 2048-bit keys; for other sizes use tarvelin-cli generate --bits N.";
    // 0: refused, nothing written.
    const std::pair<const char *, int> cases[] = {{"2048 bits", 2048}, {"512 bits", 512}, {"999 bits", 0}};
    for (const auto &[typed, bits] : cases) {
        for (const char *name : {"public.key", "private.key"})
            std::filesystem::remove(dir / name);
        const auto form = Open();
        form->cmbLength->setEditText(QString::fromLatin1(typed));
        // The way a screen reader presses it.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(form->btnGenKeys);
        ASSERT_NE(button, nullptr);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The press is animated: the click comes from the event loop.
        for (int wait = 0; wait < 250 && !std::filesystem::exists(dir / "private.key")
                           && ViewOf(*form).instructions != refusal;
             ++wait)
            QTest::qWait(20);
        if (bits == 0) {
            EXPECT_EQ(ViewOf(*form).instructions, refusal) << typed;
            EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{}) << typed;
        } else {
            EXPECT_EQ(GetKeyLength(Read("private.key")), bits) << typed;
        }
    }
}

// A link planted in a shared sticky directory by someone else must not point
// our writes at its target; our own links, and links elsewhere, still work.
TEST(PairSafety, LinksInASharedDirectoryAreFollowedOnlyAsTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const uid_t other = 65534; // nobody
    const TempDir base;
    std::filesystem::create_directory(base / "shared");
    std::filesystem::create_directory(base / "elsewhere");
    ASSERT_EQ(::chmod((base / "shared").c_str(), 01777), 0);
    WriteBytes(base / "elsewhere" / "victim", Bytes("precious"));
    const std::string victim = (base / "elsewhere" / "victim").string();

    struct Case {
        const char *name;
        mode_t dirMode;
        uid_t dirOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link, sticky shared directory", 01777, 0, other, false},
        {"our own link", 01777, 0, 0, true},
        {"the directory owner's link", 01777, other, other, true},
        {"another user's link, not sticky", 0777, 0, other, true},
    };
    for (const Case &c : cases) {
        const std::filesystem::path shared = base / "shared";
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.dirOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.dirMode), 0);
        std::filesystem::remove(victim);
        std::filesystem::create_symlink(victim, shared / "public.key");
        ASSERT_EQ(::lchown((shared / "public.key").c_str(), c.linkOwner, 0), 0);

        const CliRun run = Cli(shared, {"generate", "--bits", "512"});
        if (c.followed) {
            EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
            EXPECT_EQ(GetKeyLength(ReadBytes(victim)), 512) << c.name;
        } else {
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_TRUE(Contains(run.err, "public.key (a symbolic link that another user owns in a shared directory"))
                << c.name << ": " << run.err;
            EXPECT_FALSE(std::filesystem::exists(victim)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(shared / "private.key")) << c.name;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(shared / "public.key")) << c.name;
    }

    // A link planted on the way, not as the last part: refused too.
    {
        const std::filesystem::path shared = base / "shared";
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        std::filesystem::create_symlink(base / "elsewhere", shared / "sub");
        ASSERT_EQ(::lchown((shared / "sub").c_str(), other, 0), 0);
        const std::string through = (shared / "sub").string();
        const CliRun run = Cli(base.path(), {"generate", "--bits", "512", "--public", through + "/victim",
                                             "--private", through + "/victim.prv"});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, "not followed on the way to it")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(base / "elsewhere" / "victim.prv"));
    }

    // Planted after the window opened: refused when the button is pressed.
    const std::filesystem::path shared = base / "shared";
    std::filesystem::remove_all(shared);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    WriteBytes(victim, Bytes("precious"));
    const InDirectory cwd(shared);
    TForm2 form({});
    std::filesystem::create_symlink(victim, shared / "private.key");
    ASSERT_EQ(::lchown((shared / "private.key").c_str(), other, 0), 0);
    form.btnGenKeysClick();
    EXPECT_EQ(ReadBytes(victim), Bytes("precious"));
    EXPECT_FALSE(std::filesystem::exists(shared / "public.key"));
    EXPECT_TRUE(Contains(ViewOf(form).instructions, "private.key (a symbolic link that another user owns"));
}

TEST_F(KeyWindowTest, NamesThatAreNotUtf8AreReadAndWrittenAsGiven)
{
    std::filesystem::create_directory(dir / "caf\xe9");
    const std::string pub = "caf\xe9/cl\xe9.pub";
    const std::string prv = "caf\xe9/cl\xe9.prv";
    const CliRun generated = Cli(dir.path(), {"generate", "--bits", "512", "--public", pub, "--private", prv});
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.out, "generated a 512-bit key pair: caf\\xe9/cl\\xe9.pub, caf\\xe9/cl\\xe9.prv\n");
    EXPECT_EQ(EntriesOf(dir / "caf\xe9"), (std::vector<std::string>{"cl\xe9.prv", "cl\xe9.pub"}));

    const CliRun again = Cli(dir.path(), {"generate", "--public", pub, "--private", prv});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "already hold a key pair")) << again.err;

    const auto form = Open({pub, prv});
    EXPECT_EQ(ViewOf(*form).publicText, notation::BytesToCppArray(Read(pub)));

    // Started inside such a folder, the window writes the default names there.
    std::filesystem::create_directory(dir / "caf\xe9" / "here");
    {
        const InDirectory inside(dir / "caf\xe9" / "here");
        const auto here = Open();
        here->cmbLength->setCurrentIndex(0);
        here->btnGenKeysClick();
        EXPECT_FALSE(ViewOf(*here).generateEnabled) << ViewOf(*here).instructions;
    }
    EXPECT_EQ(GetKeyLength(Read("caf\xe9/here/private.key")), 512);
    EXPECT_EQ(ViewOf(*form).instructions, DeleteInstruction("caf\\xe9/cl\\xe9.pub", "caf\\xe9/cl\\xe9.prv"));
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
    EXPECT_EQ(limited.err, "tarvelin-cli: Could not write the key file private.key: File too large\n");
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
