/*
 * Drives the key window through its size box, tabs and generate button, then checks the key files
 * on disk against the texts and enabled states the window shows. Files a test needs as a starting
 * state are written before the window is opened, because a stored pair is picked up at start-up; a
 * changed folder is therefore followed by a fresh window. Sizes are chosen by item index (0 is
 * 512, 1 is the default 1024, 2 is 2048 bits) or typed through a helper. The last test works
 * without the shared fixture, since it needs a folder on a file system small enough to fill.
 */
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <QTextDocumentFragment>

#include <sys/inotify.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;

namespace {

// A public key alone, which a new pair replaces without a question.
KeyBlob OldPublicKey() { return testing_support::ReadBytes(FixturePath("pair512/public.key")); }


// The names of the files that appeared in `dir`, in order; Qt may create a
// new target by linking an unnamed temporary file, or replace one by rename.
class AppearanceWatch {
public:
    // The descriptor is non-blocking so that reading an empty queue fails at once instead of
    // waiting for an event that may not come.
    explicit AppearanceWatch(const std::filesystem::path &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Events are queued from here on, so the watch has to exist before the action it observes.
        // A temporary file created under a name of its own would be listed as well.
        inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~AppearanceWatch() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    AppearanceWatch(const AppearanceWatch &) = delete;
    AppearanceWatch &operator=(const AppearanceWatch &) = delete;
    // Drains the queue: names returned once are not returned again, although the method is const.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // The events are read in place through a cast, hence the alignment. One read must have
        // room for at least one event with its name, or it fails; 4096 bytes hold many.
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        // Ends when read returns -1 because the queue is empty.
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                names.emplace_back(event->name);
                // The length counts the name with its terminator and padding, so stepping by it
                // reaches the next header. "public.key" needs 11 bytes, is padded to 16, and with
                // the 16-byte header the step is 32.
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
    // A fixed umask makes the 0644 expected of public.key independent of the environment the tests
    // run in.
    const mode_t previousMask = ::umask(022);
    const auto form = Open();
    form->cmbLength->setCurrentIndex(2);
    const AppearanceWatch watch(dir.path());
    QTest::mouseClick(form->btnGenKeys, Qt::LeftButton);
    ::umask(previousMask);

    // The public key appears first, the private key second. The exact list also shows that no
    // named temporary file was visible in between.
    EXPECT_EQ(watch.Names(), (std::vector<std::string>{"public.key", "private.key"}));
    const KeyBlob publicKey = Read("public.key");
    const KeyBlob privateKey = Read("private.key");
    // A public blob is a 20-byte header and the modulus: 20 + 256. The private blob adds five
    // half-length numbers and a full-length private exponent: 20 + 256 + 5 * 128 + 256 = 1172.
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
    EXPECT_EQ(view.publicText, notation::BytesToCppArray(publicKey));
    EXPECT_EQ(view.privateText, notation::BytesToCppArray(privateKey));
    EXPECT_EQ(view.instructions, DeleteInstruction("public.key", "private.key"));
    ClickTab(*form, 2);
    EXPECT_EQ(ViewOf(*form).publicText, BytesToLetterHex(publicKey));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is gone afterwards";

    // A complete pair is never replaced, not even by a direct call.
    form->btnGenKeysClick();
    EXPECT_EQ(Read("public.key"), publicKey);
}

// Types `text` into the size box over what it showed, as a user does.
void TypeSize(TForm2 &form, const QString &text)
{
    QLineEdit *edit = form.cmbLength->lineEdit();
    // Selecting everything makes the first typed character replace the old text.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Typing nothing would leave the selected text standing, so an empty text needs a key that
    // deletes it.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
    // Catches an inline completion that would turn "512" into "512 bits". A failed ASSERT here
    // returns from this helper, not from the calling test.
    ASSERT_EQ(form.cmbLength->currentText(), text);
}

const std::string SizeRefusal =
    "The window makes 512-, 1024- and 2048-bit keys; for other sizes use tarvelin-cli generate --bits N.";

TEST_F(KeyWindowTest, TypedSizesMakeTheSizeTheyNameOrNothing)
{
    struct Case {
        const char *typed;
        int bits; // 0: refused
    };
    // Outer and repeated blanks, letter case and a missing "bits" do not matter, but trailing
    // words do. 3072 and 4096 are refused as well, though they are valid key sizes.
    const Case cases[] = {
        {"4096 bits", 0}, {"abc", 0},           {"", 0},          {"3072", 0},     {"2048 bits please", 0},
        {"-1", 0},        {"2048 bits", 2048},  {" 512 bits ", 512}, {"512  BITS", 512}, {"512", 512},
        {"1024", 1024},
    };
    // The second round starts with an old public key, which a refusal must leave untouched and an
    // accepted size replaces.
    for (const bool lonePublic : {false, true}) {
        for (const Case &c : cases) {
            const std::string row = std::string("'") + c.typed + "'" + (lonePublic ? " beside a lone public.key" : "");
            // A pair left by the previous row would keep this one from generating. Removing a file
            // that is not there is no error.
            std::filesystem::remove(dir / "public.key");
            std::filesystem::remove(dir / "private.key");
            if (lonePublic)
                Write("public.key", OldPublicKey());
            const auto form = Open();
            TypeSize(*form, QString::fromUtf8(c.typed));
            QTest::mouseClick(form->btnGenKeys, Qt::LeftButton);
            const WindowView view = ViewOf(*form);
            if (c.bits == 0) {
                EXPECT_EQ(view.sizeText, c.typed) << row;
                EXPECT_EQ(EntriesOf(dir.path()), lonePublic ? std::vector<std::string>{"public.key"}
                                                             : std::vector<std::string>{})
                    << row;
                if (lonePublic) {
                    EXPECT_EQ(Read("public.key"), OldPublicKey()) << row;
                }
                EXPECT_EQ(view.instructions, SizeRefusal) << row;
                EXPECT_EQ(view.shownInstructions, SizeRefusal) << row << ": cut to fit";
                EXPECT_TRUE(form->labInstructions->font().bold()) << row << ": not shown as a failure";
                EXPECT_TRUE(view.generateEnabled) << row;
                EXPECT_EQ(view.publicText, "") << row;
                // A notation switch keeps the refusal in view.
                ClickTab(*form, 2);
                EXPECT_EQ(ViewOf(*form).instructions, SizeRefusal) << row;
            } else {
                EXPECT_EQ(GetKeyLength(Read("private.key")), c.bits) << row;
                EXPECT_EQ(GetKeyLength(Read("public.key")), c.bits) << row;
                // The box shows the size in its standard form whatever was typed: "512  BITS"
                // becomes "512 bits".
                EXPECT_EQ(view.sizeText, std::to_string(c.bits) + " bits") << row;
                EXPECT_EQ(view.Said(), PairInstruction(c.bits, "public.key", "private.key")) << row;
                EXPECT_FALSE(form->labInstructions->font().bold()) << row;
            }
        }
    }
}

TEST_F(KeyWindowTest, AfterARefusalANamedSizeGenerates)
{
    const auto form = Open();
    TypeSize(*form, QStringLiteral("4096 bits"));
    form->btnGenKeysClick();
    ASSERT_EQ(ViewOf(*form).instructions, SizeRefusal);
    // Choosing an item replaces the refused text, so the earlier refusal must not stick.
    form->cmbLength->setCurrentIndex(0);
    form->btnGenKeysClick();
    EXPECT_EQ(GetKeyLength(Read("private.key")), 512);
    EXPECT_EQ(ViewOf(*form).Said(), PairInstruction(512, "public.key", "private.key"));
}

TEST_F(KeyWindowTest, NoItemChosenAndNothingTypedKeepsTheDefault)
{
    const auto form = Open();
    // Index -1 empties the box without any typing. This empty text means the default, whereas a
    // box the user has cleared is refused.
    form->cmbLength->setCurrentIndex(-1);
    ASSERT_EQ(form->cmbLength->currentText(), QString());
    form->btnGenKeysClick();
    EXPECT_EQ(GetKeyLength(Read("private.key")), 1024);
    EXPECT_EQ(Read("public.key").size(), 148u);
}

TEST_F(KeyWindowTest, StoredPairSizeShowsInTheSizeBox)
{
    const auto pairOf = [](std::uint32_t bits) {
        std::pair<KeyBlob, KeyBlob> pair; // public, private
        // The private blob is the first argument, so the pair's members are passed in reverse.
        EXPECT_TRUE(GenerateKeyPair(pair.second, pair.first, KeySizeFlagWord(bits))) << bits;
        return pair;
    };
    struct Case {
        const char *shown;
        std::pair<KeyBlob, KeyBlob> pair;
    };
    // In the last row neither file is a key, so the box stays at its default of 1024 bits.
    const Case cases[] = {
        {"512 bits", pairOf(512)},
        {"1024 bits", pairOf(1024)},
        {"2048 bits", pairOf(2048)},
        {"3072 bits", pairOf(3072)},
        {"4096 bits", pairOf(4096)},
        {"16384 bits", {ReadBytes(FixturePath("rsa16384/public.key")), ReadBytes(FixturePath("rsa16384/private.key"))}},
        {"1024 bits", {Bytes("abc"), Bytes("not a key blob")}},
    };
    for (const Case &c : cases) {
        Write("public.key", c.pair.first);
        Write("private.key", c.pair.second);
        const auto form = Open();
        const WindowView view = ViewOf(*form);
        EXPECT_EQ(view.sizeText, c.shown);
        EXPECT_FALSE(view.sizeEnabled) << c.shown;
        // Leaves 5 pixels of the edit field spare, so that the longest text, "16384 bits", is not
        // cut off.
        EXPECT_LE(form->cmbLength->fontMetrics().horizontalAdvance(form->cmbLength->currentText()),
                  form->cmbLength->lineEdit()->width() - 5)
            << c.shown << " does not fit the size box";
        // Holds for the last row too: bytes that are not a key are still shown, in the notation
        // the window starts with.
        EXPECT_EQ(view.privateText, *notation::RenderKey(c.pair.second, 0)) << c.shown;
    }

    // The private key decides, whatever the public file holds.
    Write("private.key", cases[3].pair.second);
    // A one-byte public file beside the 3072-bit private key: the size can come from the private
    // key alone.
    Write("public.key", Bytes("x"));
    EXPECT_EQ(ViewOf(*Open()).sizeText, "3072 bits");
}

TEST_F(KeyWindowTest, TheSizeBoxWarnsOfTheWeakSizes)
{
    const auto form = Open();
    const std::string first = "512 and 1024 bits are below today's minimum of 2048 bits for new keys (NIST SP 800-131A).";
    const std::string second = "For 3072 or 4096 bits use tarvelin-cli generate --bits N.";
    const std::string note = first + " " + second;
    // A line break in a tooltip comes back as Unicode's line separator.
    QString tooltip = QTextDocumentFragment::fromHtml(form->cmbLength->toolTip()).toPlainText();
    // The tooltip sets the two sentences on separate lines, while the accessible descriptions join
    // them with a space.
    EXPECT_EQ(tooltip.replace(QChar::LineSeparator, QLatin1Char('\n')).toStdString(), first + "\n" + second);
    EXPECT_EQ(form->cmbLength->accessibleDescription().toStdString(), note);
    EXPECT_EQ(form->cmbLength->lineEdit()->accessibleDescription().toStdString(), note);
    // The items and the default stay.
    EXPECT_EQ(form->cmbLength->currentIndex(), 1);
    EXPECT_EQ(form->cmbLength->count(), 3);
}

TEST_F(KeyWindowTest, APairMadeByTheOpensslCommandImports)
{
    REQUIRE_COMMAND("openssl", "openssl");
    // The relative names land in the process's current directory, which must be the folder the
    // window reads. The && chain makes a failure of any step show in the status.
    ASSERT_EQ(std::system("openssl genrsa -out other.pem 2048 2>/dev/null"
                          " && openssl rsa -in other.pem -outform MSBLOB -out private.key 2>/dev/null"
                          " && openssl rsa -in other.pem -pubout -outform MSBLOB -out public.key 2>/dev/null"),
              0);
    const auto form = Open();
    EXPECT_EQ(ViewOf(*form).sizeText, "2048 bits");
    EXPECT_FALSE(ViewOf(*form).generateEnabled);
    EXPECT_EQ(ViewOf(*form).publicText, notation::BytesToCppArray(Read("public.key")));
}

TEST_F(KeyWindowTest, ALonePublicKeyIsReplacedAndAnythingElseOnlyWhenTheUserSaysSo)
{
    const KeyBlob publicBlob = testing_support::ReadBytes(FixturePath("pair512/public.key"));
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
        // A readable old file shows that the new private key does not take over its mode: 0644
        // before, 0600 after.
        std::filesystem::permissions(dir / c.lone, std::filesystem::perms(0644));
        const auto form = Open();
        form->cmbLength->setCurrentIndex(0);
        QString question;
        // The answer has to be arranged before the click, since the message box holds up that call
        // until it is answered.
        if (c.question)
            AnswerNextQuestion(QMessageBox::Yes, question);
        form->btnGenKeysClick();
        EXPECT_EQ(question.toStdString(), c.question ? c.question : "") << c.lone;
        // For 512 bits the sizes are 20 + 64 = 84 and 20 + 64 + 5 * 32 + 64 = 308 bytes.
        EXPECT_EQ(Read("public.key").size(), 84u) << c.lone;
        EXPECT_EQ(Read("private.key").size(), 308u) << c.lone;
        EXPECT_EQ(FileMode(dir / "private.key"), 0600u) << c.lone;
        const KeyBlob publicKey = Read("public.key");
        const KeyBlob privateKey = Read("private.key");
        // Both blobs carry the modulus from byte 20 on, so equal bytes there show that the two
        // files belong to one pair.
        EXPECT_TRUE(std::equal(publicKey.begin() + 20, publicKey.end(), privateKey.begin() + 20)) << c.lone;
        EXPECT_FALSE(ViewOf(*form).generateEnabled);
    }
}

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
    // Unlike a refused size, which leaves the button enabled for another try, this failure
    // disables it until the next start.
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_EQ(view.instructions, refusal);
    EXPECT_EQ(Read("public.key"), OldPublicKey());
    // The obstacle stays as it was, with nothing written inside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "private.key"));
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"private.key", "public.key"}));
    ClickTab(*form, 2);
    EXPECT_EQ(ViewOf(*form).instructions, refusal);

    // Once the obstacle is gone, the next start generates.
    std::filesystem::remove(dir / "private.key");
    const auto again = Open();
    again->btnGenKeysClick();
    EXPECT_FALSE(ViewOf(*again).generateEnabled);
    EXPECT_EQ(ViewOf(*again).Said(), PairInstruction(1024, "public.key", "private.key"));
}

TEST(KeyWindowFullDisk, AFullDiskKeepsTheOldFileAndSaysWhy)
{
    SmallTmpfs fs(8);
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after the file system and before the window, so the window goes first and the file
    // system last.
    const InDirectory cwd(fs.path());
    WriteBytes(fs.path() / "public.key", OldPublicKey());
    TForm2 form({});
    form.cmbLength->setCurrentIndex(2);
    // The disk is filled after the old key is stored and the window is open, so the shortage first
    // strikes during generation.
    fs.FillLeaving(1);
    form.btnGenKeysClick();
    // The old public key's copy, kept to put it back, no longer fits.
    ExpectNoPairState(form, "Could not write the key file public.key: No space left on device.");
    EXPECT_EQ(ReadBytes(fs.path() / "public.key"), OldPublicKey());
    // Neither a private key nor a temporary file is left behind; .filler is what took up the
    // space.
    EXPECT_EQ(EntriesOf(fs.path()), (std::vector<std::string>{".filler", "public.key"}));
}

} // namespace
