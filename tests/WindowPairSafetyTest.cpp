// One pair on disk, whatever happens around it, as the window sees it beside
// tarvelin-cli: mistakes, a second program, a lone private key, planted
// links, names that are not UTF-8.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QSignalSpy>

#include <fstream>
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

// Long enough for a loaded machine; a change is normally seen at once.
constexpr int NoticeMs = 20000;

// The window follows its key files while it is open: deleted by another
// program, it offers to generate as it does at start-up; written by
// tarvelin-cli, it shows the pair as it does at start-up; changed in place,
// it names what is there now. Also with the two files in two folders.
TEST_F(KeyWindowTest, TheWindowFollowsItsKeyFilesAsAnotherProgramChangesThem)
{
    const std::pair<std::string, std::string> layouts[] = {{"public.key", "private.key"}, {"a/k.pub", "b/k.prv"}};
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    for (const auto &[pub, prv] : layouts) {
        SCOPED_TRACE(pub + " " + prv);
        MakePair(dir.path(), pub, prv);
        const auto form = pub == "public.key" ? Open() : Open({pub, prv});
        ASSERT_FALSE(ViewOf(*form).generateEnabled);
        EXPECT_EQ(ViewOf(*form).sizeText, "512 bits");

        std::filesystem::remove(dir / pub);
        std::filesystem::remove(dir / prv);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ViewOf(*form).generateEnabled; }, NoticeMs)) << "the deletion was not seen";
        ExpectNoPairState(*form);
        EXPECT_EQ(ViewOf(*form).warning, "");
        EXPECT_EQ(ViewOf(*form).sizeText, "1024 bits") << "the size box as at start-up";

        const CliRun generated = Cli(dir.path(), {"generate", "--bits", "2048", "--public", pub, "--private", prv});
        ASSERT_EQ(generated.status, 0) << generated.err;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ViewOf(*form).generateEnabled; }, NoticeMs)) << "the new pair was not seen";
        // The burst may be read in more than one go: what counts is what it leaves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ViewOf(*form).publicText == notation::BytesToCppArray(Read(pub)); }, NoticeMs));
        const WindowView shown = ViewOf(*form);
        EXPECT_FALSE(shown.sizeEnabled);
        EXPECT_EQ(shown.sizeText, "2048 bits");
        EXPECT_EQ(shown.privateText, notation::BytesToCppArray(Read(prv)));
        EXPECT_EQ(shown.Said(), DeleteInstruction(pub, prv));
        EXPECT_EQ(shown.Said(), ViewOf(*Open({pub, prv})).Said()) << "not what a start shows";

        // Rewritten in place, the same file: no folder entry changes.
        const std::filesystem::path inPlace = dir / pub;
        struct stat before {};
        ASSERT_EQ(::stat(inPlace.c_str(), &before), 0);
        {
            std::ofstream out(inPlace, std::ios::binary | std::ios::trunc);
            out << "abc";
        }
        struct stat after {};
        ASSERT_EQ(::stat(inPlace.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        const std::string damaged = pub + " holds 3 bytes that are not a key, not the public key blob of " + prv + ".";
        ASSERT_TRUE(QTest::qWaitFor([&] { return Contains(ViewOf(*form).instructions, damaged); }, NoticeMs))
            << ViewOf(*form).instructions;
        EXPECT_FALSE(ViewOf(*form).generateEnabled);
        EXPECT_EQ(ViewOf(*form).publicText, "unsigned char key[] = {97,98,99}");
        std::filesystem::remove(dir / pub);
        std::filesystem::remove(dir / prv);
    }
}

// A folder that goes away is followed no more: what comes after is what a
// window started before it would know, and "Gen Keys" still reads the files
// again and replaces nothing.
TEST_F(KeyWindowTest, AFolderThatGoesAwayIsFollowedNoMore)
{
    std::filesystem::create_directory(dir / "gone");
    MakePair(dir.path(), "gone/public.key", "gone/private.key");
    const auto form = Open({"gone/public.key", "gone/private.key"});
    ASSERT_FALSE(ViewOf(*form).generateEnabled);
    std::filesystem::remove_all(dir / "gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewOf(*form).generateEnabled; }, NoticeMs)) << "the deletion was not seen";
    ExpectNoPairState(*form);
    auto *watcher = form->findChild<QFileSystemWatcher *>();
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->directories(), QStringList()) << "a folder that is gone is still watched";

    // Made again with a pair in it, by another program.
    std::filesystem::create_directory(dir / "gone");
    MakePair(dir.path(), "gone/public.key", "gone/private.key");
    const auto before = Snapshot(dir / "gone");
    form->btnGenKeysClick();
    EXPECT_EQ(Snapshot(dir / "gone"), before);
    EXPECT_FALSE(ViewOf(*form).generateEnabled);
    EXPECT_EQ(ViewOf(*form).publicText, notation::BytesToCppArray(Read("gone/public.key")));
}

// What the window wrote itself reads back as what it shows: nothing is drawn
// again, so a selection in a key edit stays, and so does a failure's sentence.
TEST_F(KeyWindowTest, TheWindowsOwnWritesReadBackWithoutARedraw)
{
    const auto form = Open();
    auto *watcher = form->findChild<QFileSystemWatcher *>();
    ASSERT_NE(watcher, nullptr);
    QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
    form->cmbLength->setCurrentIndex(0);
    form->btnGenKeysClick();
    ASSERT_FALSE(ViewOf(*form).generateEnabled);
    const WindowView generated = ViewOf(*form);
    form->txtPublicKey->setSelection(3, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() > 0; }, NoticeMs)) << "the folder's change was not seen";
    // The reading is a zero-time single shot after the change.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->txtPublicKey->selectionStart(), 3) << "drawn again";
    EXPECT_EQ(form->txtPublicKey->selectedText().size(), 10);
    EXPECT_EQ(ViewOf(*form).Said(), generated.Said());
    EXPECT_TRUE(form->txtPublicKey->hasFocus());
}

// A question that is open when the file it asks about changes: the answer is
// taken as before, for the bytes that were asked about only, and the window
// then shows what is there, with why nothing was replaced.
TEST_F(KeyWindowTest, AQuestionOpenWhileTheFileChangesReplacesNothing)
{
    MakePair(dir.path(), "public.key", "private.key");
    std::filesystem::remove(dir / "public.key");
    const KeyBlob other = Fixture("pair1024/private.key");
    const auto form = Open();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asked = true;
        auto *watcher = form->findChild<QFileSystemWatcher *>();
        QSignalSpy changes(watcher, &QFileSystemWatcher::directoryChanged);
        // Put in place by a rename, as key tools write.
        Write("private.key.new", other);
        std::filesystem::rename(dir / "private.key.new", dir / "private.key");
        EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() > 0; }, NoticeMs));
        QTest::qWait(0);
        box->button(QMessageBox::Yes)->click();
    });
    form->btnGenKeysClick();
    ASSERT_TRUE(asked);
    EXPECT_EQ(Read("private.key"), other);
    EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
    const std::string refusal = "private.key now holds something that was not asked about; nothing was replaced.";
    EXPECT_EQ(ViewOf(*form).instructions, refusal);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ViewOf(*form).instructions, refusal) << "the reading after the question drew the window again";
    EXPECT_TRUE(ViewOf(*form).generateEnabled);
}

// A private key kept encrypted beside its public blob is a pair: the public
// key shows, the private edit stays empty, the instruction says why, and
// nothing is generated over it. Found at start-up or put in place later.
TEST_F(KeyWindowTest, AnEncryptedPrivateKeyIsShownAsAPairWithoutItsText)
{
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "1024"}).status, 0);
    Write("pass", Bytes("secret\n"));
    for (const char *format : {"pem", "der"}) {
        const CliRun exported = Cli(dir.path(), {"export", "--key", "private", "--format", format, "--passout",
                                                 "file:pass", "-o", std::string("key.") + format});
        ASSERT_EQ(exported.status, 0) << exported.err;
    }
    const KeyBlob publicKey = Read("public.key");
    const KeyBlob plain = Read("private.key");
    const std::string expected = "The private key is kept encrypted. " + DeleteInstruction("public.key", "private.key");
    const auto expectEncryptedPair = [&](const TForm2 &form, const std::string &row) {
        const WindowView view = ViewOf(form);
        EXPECT_FALSE(view.generateEnabled) << row;
        EXPECT_FALSE(view.sizeEnabled) << row;
        EXPECT_EQ(view.sizeText, "1024 bits") << row;
        EXPECT_EQ(view.publicText, notation::BytesToCppArray(publicKey)) << row;
        EXPECT_EQ(view.privateText, "") << row;
        EXPECT_EQ(view.instructions, expected) << row;
        EXPECT_EQ(view.warning, WeakPairNote(1024)) << row;
        EXPECT_FALSE(form.labInstructions->font().bold()) << row;
        EXPECT_TRUE(Contains(PlainToolTip(form.txtPrivateKey), "kept encrypted")) << row;
        EXPECT_FALSE(Contains(PlainToolTip(form.txtPrivateKey), "SHA-256")) << row;
    };
    for (const char *format : {"pem", "der"}) {
        const std::string row = format;
        const KeyBlob encrypted = Read(std::string("key.") + format);
        Write("private.key", encrypted);
        const auto form = Open();
        expectEncryptedPair(*form, row);
        for (const int tab : {1, 2}) {
            ClickTab(*form, tab);
            EXPECT_EQ(ViewOf(*form).privateText, "") << row << ", tab " << tab;
            EXPECT_EQ(ViewOf(*form).publicText, *notation::RenderKey(publicKey, tab)) << row << ", tab " << tab;
        }
        ClickTab(*form, 0);
        form->btnGenKeysClick();
        EXPECT_EQ(Read("private.key"), encrypted) << row;
        EXPECT_EQ(Read("public.key"), publicKey) << row;

        // The plain pair shown, then the encrypted key put in its place.
        Write("private.key", plain);
        const auto open = Open();
        ASSERT_EQ(ViewOf(*open).privateText, notation::BytesToCppArray(plain));
        Write("private.key.new", encrypted);
        std::filesystem::rename(dir / "private.key.new", dir / "private.key");
        ASSERT_TRUE(QTest::qWaitFor([&] { return ViewOf(*open).privateText.empty(); }, NoticeMs)) << row;
        expectEncryptedPair(*open, row + ", put in place while open");
    }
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
