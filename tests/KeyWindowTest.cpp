#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "WindowSupport.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <tuple>
#include <utility>
#include <vector>

using namespace keys;
using namespace testing_support;

namespace {

// Where the controls are, as a user sees them: one margin all round, the
// button over the size box in one column, the instructions beside them, the
// panel with the two keys under both, and the tabs hanging from the panel;
// nothing overlaps and they are read in the order Tab reaches them.
TEST_F(KeyWindowTest, ControlsAreWhereAndWhatTheyShouldBe)
{
    const auto form = Open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tarvelin"));
    EXPECT_FALSE(form->windowIcon().isNull());

    struct Expected {
        const char *name;
        const char *className;
        const char *text;
    };
    const Expected controls[] = {
        {"btnGenKeys", "QPushButton", "Gen Keys"},
        {"cmbLength", "QComboBox", nullptr},
        {"labInstructions", "QLabel", nullptr},
        {"Panel2", "QFrame", nullptr},
        {"txtPublicKey", "QLineEdit", nullptr},
        {"txtPrivateKey", "QLineEdit", nullptr},
        {"tabLanguage", "QTabBar", nullptr},
    };
    for (const Expected &c : controls) {
        const auto *widget = form->findChild<QWidget *>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_TRUE(widget->inherits(c.className)) << c.name << " is a " << widget->metaObject()->className();
        EXPECT_TRUE(widget->isVisible()) << c.name;
        if (c.text) {
            EXPECT_EQ(widget->property("text").toString().toStdString(), c.text) << c.name;
        }
    }
    EXPECT_EQ(form->txtPublicKey->parentWidget(), form->Panel2);
    EXPECT_EQ(form->txtPrivateKey->parentWidget(), form->Panel2);

    // Each control's rectangle in the window.
    const auto at = [&form](const QWidget *widget) { return QRect(widget->mapTo(form.get(), QPoint(0, 0)), widget->size()); };
    const QRect window = form->rect();
    const QRect button = at(form->btnGenKeys), size = at(form->cmbLength), instructions = at(form->labInstructions),
                panel = at(form->Panel2), publicEdit = at(form->txtPublicKey), privateEdit = at(form->txtPrivateKey),
                tabs = at(form->tabLanguage);
    // One margin on all four sides.
    const int margin = button.left();
    EXPECT_GT(margin, 0);
    for (const QRect &left : {button, size, panel, tabs})
        EXPECT_EQ(left.left(), margin);
    for (const QRect &top : {button, instructions})
        EXPECT_EQ(top.top(), margin);
    for (const QRect &right : {instructions, panel, tabs})
        EXPECT_EQ(window.right() - right.right(), margin);
    EXPECT_EQ(window.bottom() - tabs.bottom(), margin);
    // The button over the size box, as wide as it; the instructions to their right.
    EXPECT_EQ(size.width(), button.width());
    EXPECT_GT(size.top(), button.bottom());
    EXPECT_GT(instructions.left(), button.right());
    // The panel under both; the tabs under the panel's edits, joined to the panel.
    EXPECT_GT(panel.top(), size.bottom());
    EXPECT_GT(panel.top(), instructions.bottom());
    EXPECT_GT(tabs.top(), privateEdit.bottom());
    EXPECT_LE(tabs.top(), panel.bottom() + 1) << "a gap between the panel and its tabs";
    // No two overlap, but for the tabs' upper edge on the panel's lower margin.
    const std::pair<const char *, QRect> outer[] = {
        {"btnGenKeys", button}, {"cmbLength", size}, {"labInstructions", instructions}, {"Panel2", panel}, {"tabLanguage", tabs}};
    for (std::size_t a = 0; a < std::size(outer); ++a) {
        EXPECT_TRUE(window.contains(outer[a].second)) << outer[a].first << " is cut off by the window's edge";
        for (std::size_t b = a + 1; b < std::size(outer); ++b) {
            const bool tabsOnPanel = std::string(outer[a].first) == "Panel2" && std::string(outer[b].first) == "tabLanguage";
            if (!tabsOnPanel) {
                EXPECT_FALSE(outer[a].second.intersects(outer[b].second)) << outer[a].first << " and " << outer[b].first;
            }
        }
    }
    // In the panel's frame: the edits one above the other, of one left edge
    // and width, and as tall as the size box, the other one-line field.
    for (const QLineEdit *edit : {form->txtPublicKey, static_cast<QLineEdit *>(form->txtPrivateKey)}) {
        EXPECT_TRUE(form->Panel2->contentsRect().contains(edit->geometry())) << edit->objectName().toStdString();
        EXPECT_EQ(edit->height(), size.height()) << edit->objectName().toStdString();
    }
    EXPECT_EQ(publicEdit.left(), privateEdit.left());
    EXPECT_EQ(publicEdit.width(), privateEdit.width());
    EXPECT_GT(privateEdit.top(), publicEdit.bottom());
    // Read top to bottom and left to right, the controls come in the order Tab reaches them.
    std::vector<std::pair<QRect, std::string>> reached;
    for (const QWidget *widget : std::initializer_list<const QWidget *>{form->tabLanguage, form->txtPrivateKey,
                                                                        form->cmbLength, form->txtPublicKey,
                                                                        form->btnGenKeys})
        reached.emplace_back(at(widget), widget->objectName().toStdString());
    std::sort(reached.begin(), reached.end(), [](const auto &a, const auto &b) {
        return a.first.top() != b.first.top() ? a.first.top() < b.first.top() : a.first.left() < b.first.left();
    });
    std::vector<std::string> readingOrder;
    for (const auto &[rect, name] : reached)
        readingOrder.push_back(name);
    EXPECT_EQ(readingOrder, (std::vector<std::string>{"btnGenKeys", "cmbLength", "txtPublicKey", "txtPrivateKey",
                                                      "tabLanguage"}));

    for (const auto &[name, text, buddy] : {std::tuple{"Label1", "Public Key", form->txtPublicKey},
                                            std::tuple{"Label2", "Private Key", static_cast<QLineEdit *>(form->txtPrivateKey)}}) {
        const auto *label = form->Panel2->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text().toStdString(), text);
        EXPECT_EQ(label->buddy(), buddy) << name;
        EXPECT_EQ(buddy->accessibleName().toStdString(), text) << name;
        // Before its edit, on the same line, at the labels' common left edge.
        EXPECT_LT(label->geometry().right(), buddy->geometry().left()) << name << " runs into its edit";
        EXPECT_GE(label->geometry().center().y(), buddy->geometry().top()) << name;
        EXPECT_LE(label->geometry().center().y(), buddy->geometry().bottom()) << name;
        EXPECT_EQ(label->x(), form->Label1->x()) << name;
        EXPECT_GT(label->x(), 0) << name;
    }

    EXPECT_TRUE(form->cmbLength->isEditable());
    ASSERT_EQ(form->cmbLength->count(), 3);
    EXPECT_EQ(form->cmbLength->itemText(0), QStringLiteral("512 bits"));
    EXPECT_EQ(form->cmbLength->itemText(1), QStringLiteral("1024 bits"));
    EXPECT_EQ(form->cmbLength->itemText(2), QStringLiteral("2048 bits"));
    EXPECT_TRUE(form->labInstructions->wordWrap());
    EXPECT_FALSE(form->txtPublicKey->isReadOnly());
    ASSERT_EQ(form->tabLanguage->count(), 3);
    EXPECT_EQ(form->tabLanguage->tabText(0), QStringLiteral("C++"));
    EXPECT_EQ(form->tabLanguage->tabText(1), QStringLiteral("Delphi"));
    EXPECT_EQ(form->tabLanguage->tabText(2), QStringLiteral("ASCII"));
    EXPECT_EQ(form->tabLanguage->currentIndex(), 0);
}

TEST_F(KeyWindowTest, TabOrderFollowsTheLayout)
{
    const auto form = Open();
    std::vector<std::string> order;
    QWidget *widget = form->btnGenKeys;
    do {
        const QString name = widget->objectName();
        if ((widget->focusPolicy() & Qt::TabFocus) && (name.startsWith(QStringLiteral("btn"))
            || name.startsWith(QStringLiteral("cmb")) || name.startsWith(QStringLiteral("txt"))
            || name.startsWith(QStringLiteral("tab"))))
            order.push_back(name.toStdString());
        widget = widget->nextInFocusChain();
    } while (widget != form->btnGenKeys);
    EXPECT_EQ(order, (std::vector<std::string>{"btnGenKeys", "cmbLength", "txtPublicKey", "txtPrivateKey",
                                               "tabLanguage"}));
}

TEST_F(KeyWindowTest, EmptyFolderAsksForKeys)
{
    const auto form = Open();
    ExpectNoPairState(*form);
    EXPECT_EQ(ViewOf(*form).sizeText, "1024 bits");
}

TEST_F(KeyWindowTest, OneKeyAloneIsNeverShown)
{
    for (const char *present : {"public.key", "private.key"}) {
        Write(present, Bytes("abc"));
        const auto form = Open();
        ExpectNoPairState(*form);
        ClickTab(*form, 2);
        ExpectNoPairState(*form);
        std::filesystem::remove(dir / present);
    }
}

TEST_F(KeyWindowTest, ACompletePairIsShownInEachNotation)
{
    Write("public.key", Bytes("abc"));
    Write("private.key", Bytes("abc"));
    const auto form = Open();
    const std::string instructions = DeleteInstruction("public.key", "private.key");
    const WindowView cpp = ViewOf(*form);
    EXPECT_FALSE(cpp.generateEnabled);
    EXPECT_FALSE(cpp.sizeEnabled);
    EXPECT_EQ(cpp.sizeText, "1024 bits") << "'abc' is no key the provider reads";
    EXPECT_EQ(cpp.publicText, "unsigned char key[] = {97,98,99}");
    EXPECT_EQ(cpp.privateText, "unsigned char key[] = {97,98,99}");
    EXPECT_EQ(cpp.instructions, instructions);

    ClickTab(*form, 1);
    EXPECT_EQ(ViewOf(*form).publicText, "array[0..2] of System.Byte = (97,98,99)");
    EXPECT_EQ(ViewOf(*form).privateText, "array[0..2] of System.Byte = (97,98,99)");
    ClickTab(*form, 2);
    EXPECT_EQ(ViewOf(*form).publicText, "GBGCGD");
    EXPECT_EQ(ViewOf(*form).privateText, "GBGCGD");
    EXPECT_EQ(ViewOf(*form).instructions, instructions);
    ClickTab(*form, 0);
    EXPECT_EQ(ViewOf(*form).publicText, "unsigned char key[] = {97,98,99}");
}

TEST_F(KeyWindowTest, PublicAndPrivateAreKeptApart)
{
    Write("public.key", {1});
    Write("private.key", {2, 3});
    const auto form = Open();
    EXPECT_EQ(ViewOf(*form).publicText, "unsigned char key[] = {1}");
    EXPECT_EQ(ViewOf(*form).privateText, "unsigned char key[] = {2,3}");
}

TEST_F(KeyWindowTest, CommandLineNamesBothFiles)
{
    Write("public.key", Bytes("x"));
    Write("private.key", Bytes("y"));
    Write("a.pub", Bytes("abc"));
    Write("a.prv", {0});
    const auto form = Open({"a.pub", "a.prv", "x"});
    EXPECT_EQ(ViewOf(*form).publicText, "unsigned char key[] = {97,98,99}");
    EXPECT_EQ(ViewOf(*form).privateText, "unsigned char key[] = {0}");
    EXPECT_EQ(ViewOf(*form).instructions, DeleteInstruction("a.pub", "a.prv"));

    const auto two = Open({"a.pub", "a.prv"});
    EXPECT_EQ(ViewOf(*two).instructions, DeleteInstruction("a.pub", "a.prv"));
}

// What is drawn, not only what screen readers are given, is what start-up
// sets: the instruction label's own text and both edits, in both states.
TEST_F(KeyWindowTest, WhatIsDrawnIsWhatStartUpSets)
{
    Write("public.key", Bytes("abc"));
    for (bool complete : {false, true}) {
        if (complete)
            Write("private.key", Bytes("xyz"));
        const auto form = Open();
        const WindowView view = ViewOf(*form);
        const std::string instruction = complete ? DeleteInstruction("public.key", "private.key") : GenerateInstruction;
        EXPECT_EQ(view.shownInstructions, instruction) << complete;
        EXPECT_EQ(view.instructions, instruction) << complete;
        EXPECT_EQ(view.publicText, complete ? "unsigned char key[] = {97,98,99}" : "") << complete;
        EXPECT_EQ(view.privateText, complete ? "unsigned char key[] = {120,121,122}" : "") << complete;
    }
}

// The note on a weak pair is a warning of its own over the instruction, in
// the room the instruction had: with the longer note (512 bits) and long
// paths, the note is whole and the instruction still fits, only its paths
// shortened; a failed generation that finds the pair says that instead, in
// bold, without the note. Run by CTest in each font family too.
TEST_F(KeyWindowTest, AWeakPairsNoteFitsTheInstruction)
{
    KeyBlob privateKey;
    KeyBlob publicKey;
    ASSERT_TRUE(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[1]));
    const std::pair<int, std::pair<KeyBlob, KeyBlob>> pairs[] = {
        {512, {Fixture("pair512/public.key"), Fixture("pair512/private.key")}}, {1024, {publicKey, privateKey}}};
    for (const auto &[bits, blobs] : pairs) {
        for (const std::size_t length : {std::size_t(0), std::size_t(40), std::size_t(100), std::size_t(400)}) {
            for (const bool failure : {false, true}) {
                // A relative folder of `length` characters or a few more.
                std::string folder = std::to_string(bits) + (failure ? "-failure-" : "-") + std::to_string(length);
                while (folder.size() < length)
                    folder += "/" + std::string(std::min<std::size_t>(60, length - folder.size()), 'd');
                std::filesystem::create_directories(dir / folder);
                const std::string pub = folder + "/public.key";
                const std::string prv = folder + "/private.key";
                const std::string row = std::to_string(bits) + " bits, a folder of " + std::to_string(folder.size())
                                        + (failure ? ", after a failed generation" : "");
                auto form = Open({pub, prv});
                Write(pub, blobs.first);
                Write(prv, blobs.second);
                if (failure)
                    form->btnGenKeysClick(); // finds the pair that came after start-up
                else
                    form = Open({pub, prv});
                const WindowView view = ViewOf(*form);
                // A failure names the files itself and takes the note's room.
                const std::string sentence = DeleteInstruction(pub, prv);
                EXPECT_EQ(form->labInstructions->font().bold(), failure) << row;
                EXPECT_EQ(view.warning, failure ? "" : WeakPairNote(bits)) << row;
                EXPECT_EQ(view.instructions.find("Warning"), std::string::npos) << row << ": " << view.instructions;
                ASSERT_GE(view.instructions.size(), sentence.size()) << row;
                EXPECT_EQ(view.instructions.substr(view.instructions.size() - sentence.size()), sentence) << row;
                const QRect used = InstructionUsed(*form);
                EXPECT_LE(used.height(), form->labInstructions->height()) << row << ": " << view.shownInstructions;
                EXPECT_LE(used.width(), form->labInstructions->width()) << row << ": " << view.shownInstructions;
                const bool shortened = view.shownInstructions != view.instructions;
                EXPECT_EQ(shortened, view.shownInstructions.find("…") != std::string::npos) << view.shownInstructions;
                // Both labels within the instruction's room at start, the warning first.
                const QRect room(89, 8, 438, 49);
                const QRect instruction = form->labInstructions->geometry();
                EXPECT_TRUE(room.contains(instruction)) << row;
                if (failure) {
                    EXPECT_EQ(instruction, room) << row;
                    continue; // four paths in bold: how much of them shows is the failure's own affair
                }
                const QLabel *warning = form->labWarning;
                ASSERT_TRUE(warning->isVisible()) << row;
                EXPECT_EQ(warning->text().toStdString(), WeakPairNote(bits)) << row << ": the note is drawn whole";
                EXPECT_TRUE(room.contains(warning->geometry())) << row;
                EXPECT_LE(warning->geometry().bottom(), instruction.top()) << row << ": the two overlap";
                const QRect note = warning->fontMetrics().boundingRect(
                    QRect(0, 0, warning->width(), 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, warning->text());
                EXPECT_LE(note.height(), warning->height()) << row;
                EXPECT_LE(note.width(), warning->width()) << row;
                // Both paths' ends stay visible.
                const auto publicEnd = view.shownInstructions.find("public.key, ");
                ASSERT_NE(publicEnd, std::string::npos) << row << ": " << view.shownInstructions;
                EXPECT_NE(view.shownInstructions.find("private.key", publicEnd), std::string::npos) << view.shownInstructions;
                if (length == 0) {
                    EXPECT_FALSE(shortened) << row << ": " << view.shownInstructions;
                }
            }
        }
    }
}

// A 16384-bit pair, the largest tarvelin-cli imports: the private key's C++
// and Delphi texts run past QLineEdit's default limit of 32767 characters.
TEST_F(KeyWindowTest, TheLargestKeysAreShownAndCopiedWhole)
{
    const KeyBlob publicKey = ReadBytes(FixturePath("rsa16384/public.key"));
    const KeyBlob privateKey = ReadBytes(FixturePath("rsa16384/private.key"));
    ASSERT_EQ(GetKeyLength(privateKey), 16384);
    Write("public.key", publicKey);
    Write("private.key", privateKey);
    const auto form = Open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QClipboard *clipboard = QGuiApplication::clipboard();
    std::size_t longest = 0;
    for (int notation = 0; notation < 3; ++notation) {
        ClickTab(*form, notation);
        for (const auto &[edit, blob, name] :
             {std::tuple<QLineEdit *, const KeyBlob &, const char *>{form->txtPublicKey, publicKey, "public"},
              std::tuple<QLineEdit *, const KeyBlob &, const char *>{form->txtPrivateKey, privateKey, "private"}}) {
            const std::string expected = *notation::RenderKey(blob, notation);
            const std::string row = std::string(name) + " key, notation " + std::to_string(notation);
            EXPECT_EQ(edit->text().toStdString(), expected) << row;
            longest = std::max(longest, expected.size());
            std::printf("16384-bit %s: %zu characters shown of %zu\n", row.c_str(),
                        static_cast<std::size_t>(edit->text().size()), expected.size());

            clipboard->clear();
            edit->setFocus(Qt::TabFocusReason);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(clipboard->text().toStdString(), expected) << row << ": the copy";
            const bool hinted = clipboard->mimeData()->hasFormat(QString::fromLatin1(SecretHintFormat));
            EXPECT_EQ(hinted, edit == form->txtPrivateKey) << row;
        }
    }
    EXPECT_GT(longest, 32767u) << "the fixture no longer reaches past the default limit";
    form->txtPrivateKey->TakeBackCopies();
}

TEST_F(KeyWindowTest, AKeyFileThatCannotBeReadBlocksGeneration)
{
    Write("public.key", Bytes("abc"));
    std::filesystem::create_directory(dir / "private.key");
    const auto form = Open();
    const WindowView view = ViewOf(*form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_FALSE(view.sizeEnabled);
    EXPECT_EQ(view.publicText, "");
    EXPECT_EQ(view.instructions, "Cannot read the key file private.key (not a regular file); make it readable or "
                                 "remove it, then start again.");
    form->btnGenKeysClick();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "private.key"));
    EXPECT_EQ(Read("public.key"), Bytes("abc"));

    const auto withDevice = Open({"/dev/null", "private.key.new"});
    EXPECT_FALSE(ViewOf(*withDevice).generateEnabled);
    EXPECT_NE(ViewOf(*withDevice).instructions.find("/dev/null"), std::string::npos);
}

// The C library's own text for `error` in the process's locale, decoded from
// LC_CTYPE's character set, which the library writes it in; empty when iconv
// cannot.
QString LocalisedErrnoText(int error)
{
    std::string text = std::strerror(error);
    const std::string codeset = nl_langinfo(CODESET);
    const iconv_t convert = iconv_open("UTF-8", codeset.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string utf8(text.size() * 4, '\0');
    char *in = text.data();
    char *out = utf8.data();
    std::size_t inLeft = text.size();
    std::size_t outLeft = utf8.size();
    const bool converted = iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(convert);
    return converted ? QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size() - outLeft)) : QString();
}

// Run by itself under 8-bit locales too: the reason of a failure is the C
// library's text, which follows the locale's character set.
TEST_F(KeyWindowTest, AFailureReasonReadsInAnyLocale)
{
    if (const char *expected = std::getenv("TARVELIN_EXPECT_MESSAGES_LOCALE")) {
        ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), expected) << "the locale was not set up";
    }
    const auto form = Open({"missing/public.key", "missing/private.key"});
    form->btnGenKeysClick();
    const QString shown = form->labInstructions->accessibleName();
    const QString prefix = QStringLiteral("Could not write the key file missing/public.key: ");
    ASSERT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    const QString reason = shown.mid(prefix.size());
    // The C library writes '?' for what the character set lacks.
    EXPECT_FALSE(reason.contains(QChar::ReplacementCharacter) || reason.contains(u'?')) << reason.toStdString();
    const QString localised = LocalisedErrnoText(ENOENT);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("No such file or directory")) ||
                (!localised.isEmpty() && reason.startsWith(localised)))
        << reason.toStdString() << " is neither English nor " << localised.toStdString();
}

} // namespace
