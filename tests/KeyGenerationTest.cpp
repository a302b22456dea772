#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <sys/inotify.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// The names of the files that appeared in `dir`, in order; Qt may create a
// new target by linking an unnamed temporary file, or replace one by rename.
class AppearanceWatch {
public:
    explicit AppearanceWatch(const std::filesystem::path &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~AppearanceWatch() { ::close(fd_); }
    AppearanceWatch(const AppearanceWatch &) = delete;
    AppearanceWatch &operator=(const AppearanceWatch &) = delete;
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

TEST_F(KeyWindowTest, GeneratesA2048BitPairInAnEmptyFolder)
{
    const mode_t previousMask = ::umask(022);
    const auto form = Open();
    form->cmbLength->setCurrentIndex(2);
    const AppearanceWatch watch(dir.path());
    QTest::mouseClick(form->btnGenKeys, Qt::LeftButton);
    ::umask(previousMask);

    EXPECT_EQ(watch.Names(), (std::vector<std::string>{"public.key", "private.key"}));
    const KeyBlob publicKey = Read("public.key");
    const KeyBlob privateKey = Read("private.key");
    EXPECT_EQ(publicKey.size(), 276u);
    EXPECT_EQ(privateKey.size(), 1172u);
    EXPECT_EQ(GetKeyLength(publicKey), 2048);
    EXPECT_EQ(GetKeyLength(privateKey), 2048);
    EXPECT_EQ(FileMode(dir / "private.key"), 0600u);
    EXPECT_EQ(FileMode(dir / "public.key"), 0644u);
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"private.key", "public.key"}));

    const WindowView view = ViewOf(*form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_FALSE(view.sizeEnabled);
    EXPECT_EQ(view.sizeText, "2048 bits");
    EXPECT_EQ(view.publicText, BytesToCppArray(publicKey));
    EXPECT_EQ(view.privateText, BytesToCppArray(privateKey));
    EXPECT_EQ(view.instructions, DeleteInstruction("public.key", "private.key"));
    ClickTab(*form, 2);
    EXPECT_EQ(ViewOf(*form).publicText, BytesToLetterHex(publicKey));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is gone afterwards";

    // A complete pair is never replaced, not even by a direct call.
    form->btnGenKeysClick();
    EXPECT_EQ(Read("public.key"), publicKey);
}

TEST_F(KeyWindowTest, SizeChoicesThatAreNoItemGive1024Bits)
{
    for (const auto &pick : {std::function<void(QComboBox *)>([](QComboBox *c) { c->setCurrentIndex(-1); }),
                             std::function<void(QComboBox *)>([](QComboBox *c) { c->setEditText("4096 bits"); })}) {
        std::filesystem::remove(dir / "public.key");
        std::filesystem::remove(dir / "private.key");
        const auto form = Open();
        pick(form->cmbLength);
        form->btnGenKeysClick();
        EXPECT_EQ(GetKeyLength(Read("private.key")), 1024);
        EXPECT_EQ(Read("public.key").size(), 148u);
    }
}

TEST_F(KeyWindowTest, StoredPairSizeShowsInTheSizeBox)
{
    KeyBlob privateKey;
    KeyBlob publicKey;
    ASSERT_TRUE(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[0]));
    Write("public.key", publicKey);
    Write("private.key", privateKey);
    EXPECT_EQ(ViewOf(*Open()).sizeText, "512 bits");

    Write("private.key", Bytes("not a key blob"));
    EXPECT_EQ(ViewOf(*Open()).sizeText, "1024 bits");

    // The private key decides, whatever the public file holds.
    Write("private.key", privateKey);
    Write("public.key", Bytes("x"));
    EXPECT_EQ(ViewOf(*Open()).sizeText, "512 bits");
}

TEST_F(KeyWindowTest, APairMadeByTheOpensslCommandImports)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    ASSERT_EQ(std::system("openssl genrsa -out other.pem 2048 2>/dev/null"
                          " && openssl rsa -in other.pem -outform MSBLOB -out private.key 2>/dev/null"
                          " && openssl rsa -in other.pem -pubout -outform MSBLOB -out public.key 2>/dev/null"),
              0);
    const auto form = Open();
    EXPECT_EQ(ViewOf(*form).sizeText, "2048 bits");
    EXPECT_FALSE(ViewOf(*form).generateEnabled);
    EXPECT_EQ(ViewOf(*form).publicText, BytesToCppArray(Read("public.key")));
}

TEST_F(KeyWindowTest, ALonePublicKeyIsReplacedAndAnythingElseOnlyWhenTheUserSaysSo)
{
    const KeyBlob publicBlob = testing_support::ReadBytes(std::filesystem::path(TARVELIN_FIXTURES) / "pair512/public.key");
    const struct {
        const char *lone;
        KeyBlob bytes;
        const char *question; // nothing: replaced without one
    } cases[] = {
        {"public.key", publicBlob, nullptr},
        {"public.key", Bytes("old"), "public.key holds 3 bytes that are not a key. Replace it with a new pair?"},
        {"private.key", Bytes("old"), "private.key holds 3 bytes that are not a key. Replace it with a new pair?"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "public.key");
        std::filesystem::remove(dir / "private.key");
        Write(c.lone, c.bytes);
        std::filesystem::permissions(dir / c.lone, std::filesystem::perms(0644));
        const auto form = Open();
        form->cmbLength->setCurrentIndex(0);
        QString question;
        if (c.question)
            AnswerNextQuestion(QMessageBox::Yes, question);
        form->btnGenKeysClick();
        EXPECT_EQ(question.toStdString(), c.question ? c.question : "") << c.lone;
        EXPECT_EQ(Read("public.key").size(), 84u) << c.lone;
        EXPECT_EQ(Read("private.key").size(), 308u) << c.lone;
        EXPECT_EQ(FileMode(dir / "private.key"), 0600u) << c.lone;
        const KeyBlob publicKey = Read("public.key");
        const KeyBlob privateKey = Read("private.key");
        EXPECT_TRUE(std::equal(publicKey.begin() + 20, publicKey.end(), privateKey.begin() + 20)) << c.lone;
        EXPECT_FALSE(ViewOf(*form).generateEnabled);
    }
}

// A public key alone, which a new pair replaces without a question.
KeyBlob OldPublicKey() { return testing_support::ReadBytes(std::filesystem::path(TARVELIN_FIXTURES) / "pair512/public.key"); }

TEST_F(KeyWindowTest, AFileThatBecomesUnusableAfterStartUpIsNotReplaced)
{
    Write("public.key", OldPublicKey());
    const auto form = Open();
    // The private key path turns into a directory after start-up.
    std::filesystem::create_directory(dir / "private.key");
    form->btnGenKeysClick();
    const std::string refusal =
        "Cannot read the key file private.key (not a regular file); make it readable or remove it, then start again.";
    const WindowView view = ViewOf(*form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_EQ(view.instructions, refusal);
    EXPECT_EQ(Read("public.key"), OldPublicKey());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "private.key"));
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"private.key", "public.key"}));
    ClickTab(*form, 2);
    EXPECT_EQ(ViewOf(*form).instructions, refusal);

    // Once the obstacle is gone, the next start generates.
    std::filesystem::remove(dir / "private.key");
    const auto again = Open();
    again->btnGenKeysClick();
    EXPECT_FALSE(ViewOf(*again).generateEnabled);
    EXPECT_EQ(ViewOf(*again).instructions, DeleteInstruction("public.key", "private.key"));
}

TEST(KeyWindowFullDisk, AFullDiskKeepsTheOldFileAndSaysWhy)
{
    SmallTmpfs fs(8);
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const InDirectory cwd(fs.path());
    WriteBytes(fs.path() / "public.key", OldPublicKey());
    TForm2 form({});
    form.cmbLength->setCurrentIndex(2);
    fs.FillLeaving(1);
    form.btnGenKeysClick();
    // The old public key's copy, kept to put it back, no longer fits.
    ExpectNoPairState(form, "Could not write the key file public.key: No space left on device.");
    EXPECT_EQ(ReadBytes(fs.path() / "public.key"), OldPublicKey());
    EXPECT_EQ(EntriesOf(fs.path()), (std::vector<std::string>{".filler", "public.key"}));
}

} // namespace
