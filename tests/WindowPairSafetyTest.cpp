// One pair on disk, whatever happens around it, as the window sees it beside
// tarvelin-cli: mistakes, a second program, a lone private key, planted
// links, names that are not UTF-8.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMessageBox>

#include <functional>
#include <map>
#include <sys/stat.h>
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
    EXPECT_EQ(ViewOf(*form).Said(), PairInstruction(512, "caf\\xe9/cl\\xe9.pub", "caf\\xe9/cl\\xe9.prv"));
}

} // namespace
