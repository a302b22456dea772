/*
 * Checks how copied key text is marked as secret on the clipboard and later removed. The tests
 * copy through real key presses, the context menu and the window's edits, then read the clipboard
 * back for both its text and its secret hint. The clipboard is one object shared by the whole
 * process, so the tests put known text on it or clear it first, to keep one test's copy from
 * satisfying the next.
 */
#include "SecretClipboard.h"
#include "WindowSupport.h"

#include <QTextDocumentFragment>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>

using namespace testing_support;

namespace {

QClipboard *Clipboard() { return QGuiApplication::clipboard(); }

// A null data gives false, and the hint must equal SecretHintValue byte for byte; having the
// format with another value is not enough.
bool MarkedSecret(const QMimeData *data)
{
    return data && data->data(QString::fromLatin1(SecretHintFormat)) == QByteArray(SecretHintValue);
}

// Sets an environment variable for one scope and leaves it unset afterwards, so a value cannot
// leak into the next case.
class EnvironmentValue {
public:
    EnvironmentValue(const char *name, const char *value) : name_(name)
    {
        // A null value means no variable at all, which the cases keep apart from an empty one.
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvironmentValue() { qunsetenv(name_); }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char *name_;
};

TEST(SecretClipboardLifetime, OnlyAShorterTimeCanBeSet)
{
    using std::chrono::milliseconds;
    // Only a plain number from 1 to 45000 is taken as it stands: 44999 stays 44999, while 600000,
    // 0, -5, "2s" and a number too large for 32 bits all give 45000.
    const std::pair<const char *, milliseconds> cases[] = {
        {nullptr, milliseconds(45'000)}, {"", milliseconds(45'000)},      {"1500", milliseconds(1'500)},
        {"1", milliseconds(1)},          {"44999", milliseconds(44'999)}, {"45000", milliseconds(45'000)},
        {"600000", milliseconds(45'000)}, {"0", milliseconds(45'000)},    {"-5", milliseconds(45'000)},
        {"2s", milliseconds(45'000)},    {"99999999999", milliseconds(45'000)},
    };
    for (const auto &[value, expected] : cases) {
        // Must be in place before SecretClipboardLifetime() is called below, and is unset at the
        // end of each round.
        const EnvironmentValue variable("TARVELIN_CLIPBOARD_CLEAR_MS", value);
        EXPECT_EQ(SecretClipboardLifetime().count(), expected.count()) << (value ? value : "(unset)");
    }
}

class SecretEditTest : public testing::Test {
protected:
    void SetUp() override
    {
        Clipboard()->clear();
        edit.setText(QStringLiteral("0123456789"));
        edit.show();
    }
    void TearDown() override { Clipboard()->clear(); }

    SecretLineEdit edit;
};

TEST_F(SecretEditTest, EveryKeyThatCopiesMarksTheCopy)
{
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *leftInEdit;
    };
    const Case cases[] = {
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "0123456789"},
        {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier, "0123456789"},
        {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, "0126789"},
        {"Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier, "0126789"},
    };
    for (const Case &c : cases) {
        // Unmarked text that no case expects: a key that copies nothing leaves "before" here and
        // fails the checks.
        Clipboard()->setText(QStringLiteral("before"));
        edit.setText(QStringLiteral("0123456789"));
        // Three characters from position 3, "345", so a key that cuts leaves "0126789".
        edit.setSelection(3, 3);
        QTest::keyClick(&edit, c.key, c.modifiers);
        EXPECT_EQ(Clipboard()->text().toStdString(), "345") << c.name;
        EXPECT_TRUE(MarkedSecret(Clipboard()->mimeData())) << c.name;
        EXPECT_EQ(edit.text().toStdString(), c.leftInEdit) << c.name;
    }
}

TEST_F(SecretEditTest, TheContextMenusCopyAndCutMarkTheCopy)
{
    // Copying has to come first, as the text is not reset between rounds: cutting first would
    // leave "456789", and the copy would then give "4567".
    for (const bool cutting : {false, true}) {
        Clipboard()->setText(QStringLiteral("before"));
        edit.setSelection(0, 4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&edit, &event);
        // The edit's menu pops up without blocking, so sendEvent returns while it is open and it
        // can be found as the active popup.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The items by their shortcuts: the texts are translated.
        const QKeySequence wanted(cutting ? QKeySequence::Cut : QKeySequence::Copy);
        QAction *item = nullptr;
        for (QAction *action : menu->actions()) {
            // Qt puts the shortcut after a tab in the item's text, as in a label followed by a tab
            // and Ctrl+C.
            if (action->text().endsWith(QLatin1Char('\t') + wanted.toString(QKeySequence::NativeText)))
                item = action;
        }
        ASSERT_NE(item, nullptr) << (cutting ? "Cut" : "Copy");
        item->trigger();
        menu->close();
        EXPECT_EQ(Clipboard()->text().toStdString(), "0123") << (cutting ? "Cut" : "Copy");
        EXPECT_TRUE(MarkedSecret(Clipboard()->mimeData())) << (cutting ? "Cut" : "Copy");
    }
    EXPECT_EQ(edit.text().toStdString(), "456789");
}

TEST_F(SecretEditTest, TakesBackOnlyItsOwnCopy)
{
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(MarkedSecret(Clipboard()->mimeData()));
    edit.TakeBackCopies();
    EXPECT_EQ(Clipboard()->text().toStdString(), "");

    // The same text, copied by something else, is not ours to clear.
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    // Replaces the edit's marked copy with equal but unmarked text, so comparing the text alone
    // could not tell whose copy it is.
    Clipboard()->setText(QStringLiteral("0123456789"));
    edit.TakeBackCopies();
    EXPECT_EQ(Clipboard()->text().toStdString(), "0123456789");
}

TEST_F(SecretEditTest, ACopyGoesAwayAfterItsTime)
{
    // Used without the edit, with 50 ms in place of the usual lifetime, so that the test is quick.
    SecretClipboard copies(std::chrono::milliseconds(50));
    copies.Put(QStringLiteral("key"), QClipboard::Clipboard);
    ASSERT_TRUE(MarkedSecret(Clipboard()->mimeData()));
    // A bound for a slow machine, not a measurement.
    EXPECT_TRUE(QTest::qWaitFor([] { return Clipboard()->text().isEmpty(); }, 10'000));
}

TEST_F(KeyWindowTest, ClosingTheWindowClearsAPrivateCopyAndKeepsAPublicOne)
{
    // Three bytes that are no key are enough here; they differ so that the two edits show
    // different text.
    Write("public.key", Bytes("abc"));
    Write("private.key", Bytes("xyz"));
    for (const bool fromPrivate : {true, false}) {
        const auto form = Open();
        // The cast gives both branches of the conditional one type, QLineEdit pointer.
        QLineEdit *edit = fromPrivate ? static_cast<QLineEdit *>(form->txtPrivateKey) : form->txtPublicKey;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        const std::string copied = Clipboard()->text().toStdString();
        // Without this stop, a copy that never happened could pass for one that was cleared on
        // closing.
        ASSERT_EQ(copied, edit->text().toStdString());
        EXPECT_EQ(MarkedSecret(Clipboard()->mimeData()), fromPrivate) << copied;
        form->close();
        EXPECT_EQ(Clipboard()->text().toStdString(), fromPrivate ? "" : copied);
    }
    // The last round leaves the public copy on the clipboard on purpose, so it is removed here.
    Clipboard()->clear();
}

TEST_F(KeyWindowTest, OnlyThePrivateKeySaysItsCopiesAreCleared)
{
    const auto form = Open();
    const std::string note = "A copied private key is cleared from the clipboard after 45 seconds";
    // Tooltips may hold markup, so they are reduced to plain text before the sentence is searched
    // for.
    const auto plain = [](const QWidget *widget) {
        return QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText().toStdString();
    };
    EXPECT_NE(plain(form->txtPrivateKey).find(note), std::string::npos) << plain(form->txtPrivateKey);
    EXPECT_EQ(plain(form->txtPublicKey).find(note), std::string::npos);
    EXPECT_EQ(plain(form->labInstructions).find(note), std::string::npos);
}

} // namespace
