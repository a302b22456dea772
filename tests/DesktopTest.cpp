/*
 * Checks how the key window looks and behaves on a real or offscreen desktop: contrast under many
 * palettes, keyboard focus, accessibility alerts, shortened paths and text that fits its widgets.
 * Colours are taken from a widget's palette where that decides them, and from the pixels of a grab
 * where a style sheet draws, as on the tab strip. The palette tests set the application's palette
 * for a scope and build the window inside it, so the window sees that palette from its start.
 * Tests that need focus first wait for the window to be active.
 */
#include "WindowSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QTextDocumentFragment>

#include <cmath>
#include <vector>

using namespace testing_support;

namespace {

// Relative luminance, from 0 for black to 1 for white. Each channel is first turned from its
// gamma-coded sRGB value into linear light, with a straight line near black and a power curve
// above it, and the three are then weighted by how bright they look.
double Luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The ratio runs from 1 for equal colours to 21 for black and white, (1 + 0.05) / (0 + 0.05).
// Taking the larger luminance first makes the order of the arguments irrelevant.
double Contrast(const QColor &a, const QColor &b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The most common colour of a rectangle of `image`: what is behind its text.
QColor Background(const QImage &image, const QRect &area)
{
    // Exact pixel values are counted, so this relies on a flat fill that outnumbers any one shade
    // of the text. The rectangle must lie inside the image and not be empty, as an empty map has
    // no largest entry to read. The loops include bottom() and right() because QRect's edges are
    // its last row and column.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })
                      ->first);
}

// The text's strongest pixel against the background of the same rectangle.
double TextContrast(const QImage &image, const QRect &area)
{
    const QColor background = Background(image, area);
    // Smoothed letters are mostly blends of text and background, so the strongest pixel comes
    // nearest to the text's real colour. 1.0 is the ratio of equal colours, and so the result when
    // no text is drawn at all.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, Contrast(QColor(image.pixel(x, y)), background));
    return best;
}

// Sets the application's palette for the scope.
class PaletteScope {
public:
    // The old palette is saved in the initialiser, before the body replaces it. A window declared
    // after the scope object is destroyed before it, while the test's palette is still in force.
    explicit PaletteScope(const QPalette &palette) : previous_(QApplication::palette()) { QApplication::setPalette(palette); }
    ~PaletteScope() { QApplication::setPalette(previous_); }
    // A copy would put the old palette back a second time, perhaps in the middle of another scope.
    PaletteScope(const PaletteScope &) = delete;
    PaletteScope &operator=(const PaletteScope &) = delete;

private:
    QPalette previous_;
};

QPalette DarkPalette(const char *window, const char *text, const char *base, const char *link, const char *light)
{
    // Qt derives the whole palette from this one colour, and the loop then overrides six roles.
    // The disabled group and the other roles keep what was derived.
    QPalette palette(QColor(QString::fromLatin1(window)));
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, QColor(QString::fromLatin1(text)));
        palette.setColor(group, QPalette::ButtonText, QColor(QString::fromLatin1(text)));
        palette.setColor(group, QPalette::Text, QColor(QString::fromLatin1(text)));
        palette.setColor(group, QPalette::Base, QColor(QString::fromLatin1(base)));
        palette.setColor(group, QPalette::Link, QColor(QString::fromLatin1(link)));
        palette.setColor(group, QPalette::Light, QColor(QString::fromLatin1(light)));
    }
    return palette;
}

struct PaletteCase {
    const char *name;
    QPalette palette;
};

std::vector<PaletteCase> DarkPalettes()
{
    return {
        {"generated from a dark button", QPalette(QColor(0x35, 0x35, 0x35))},
        {"Adwaita-like dark", DarkPalette("#353535", "#eeeeec", "#2d2d2d", "#1b6acb", "#4f4f4f")},
        {"qt6ct darker-like", DarkPalette("#424245", "#ffffff", "#3b3b3d", "#6089ca", "#979797")},
    };
}

// A palette from a qt6ct colour scheme's list of colours, in the order of
// QPalette's roles, for the active and inactive windows.
QPalette SchemePalette(const char *colours)
{
    // An entry's position is its role's number, so the order of a list matters as much as its
    // colours. Roles past the end of a short list keep their defaults, and entries beyond
    // QPalette's last role are ignored. Colours of eight digits have their alpha first.
    QPalette palette;
    const QStringList list = QString::fromLatin1(colours).split(QLatin1Char(','));
    for (int role = 0; role < list.size() && role < QPalette::NColorRoles; ++role)
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, static_cast<QPalette::ColorRole>(role), QColor(list[role].trimmed()));
    return palette;
}

// Black on white with every face white, Light included, and the highlight
// given; the e2e theme test writes the same scheme.
std::string HighContrastScheme(const char *highlight)
{
    // Twelve colours come before `highlight`, which puts it at index 12, the place of
    // QPalette::Highlight. Adding or dropping an entry before it would shift every later colour to
    // another role.
    return std::string("#ff000000, #ffffffff, #ffffffff, #ffffffff, #ff000000, #ff000000, #ff000000, #ff000000,"
                       " #ff000000, #ffffffff, #ffffffff, #ff000000, ")
           + highlight + ", #ffffffff, #ff0000ff, #ff800080, #ffffffff, #ffffffff, #ffffffff, #ff000000, #ff000000";
}

// The default palette, light ones whose Light role is the button face, and
// the dark ones.
std::vector<PaletteCase> Palettes()
{
    std::vector<PaletteCase> palettes = {
        {"default", QApplication::palette()},
        // /usr/share/qt6ct/colors/airy.conf, its active colours.
        {"qt6ct airy", SchemePalette("#ff000000, #ffdcdcdc, #ffdcdcdc, #ff5e5c5b, #ff646464, #ffe1e1e1, #ff000000,"
                                     " #ff0a0a0a, #ff0a0a0a, #ffc8c8c8, #ffffffff, #ffe7e4e0, #ff0986d3, #ff0a0a0a,"
                                     " #ff0986d3, #ffa70b06, #ff5c5b5a, #ffffffff, #ff646464, #ff050505, #80000000")},
        {"high contrast, black highlight", SchemePalette(HighContrastScheme("#ff000000").c_str())},
        {"high contrast, navy highlight", SchemePalette(HighContrastScheme("#ff000080").c_str())},
    };
    // The vector returned here lives until the loop ends and belongs to nobody else, so its
    // palettes can be moved out.
    for (PaletteCase &c : DarkPalettes())
        palettes.push_back(std::move(c));
    return palettes;
}

// Inside tab `tab` of a grab of the strip, clear of its border and mark.
QRect TabInside(const QTabBar &strip, const QImage &image, int tab)
{
    // tabRect counts in logical pixels but the grab holds device pixels, so the trimmed rectangle
    // is scaled by the image's ratio. At a ratio of 2, a 40 by 20 tab at the origin is trimmed to
    // 34 by 16 at (3, 1) and becomes 68 by 32 at (6, 2).
    const qreal ratio = image.devicePixelRatio();
    const QRect r = strip.tabRect(tab).adjusted(3, 1, -3, -3);
    return QRect((r.topLeft().toPointF() * ratio).toPoint(), (r.size().toSizeF() * ratio).toSize());
}

// The window with a complete (fake) pair, so that every text is showing.
class DesktopWindowTest : public KeyWindowTest {
protected:
    std::unique_ptr<TForm2> OpenWithPair()
    {
        Write("public.key", Bytes("abc"));
        Write("private.key", Bytes("abc"));
        return Open();
    }
};

TEST_F(DesktopWindowTest, TheWindowIconHasPixels)
{
    const auto form = Open();
    const QImage icon = form->windowIcon().pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(icon.isNull()) << "no icon in the binary";
    // Counts the pixels that are more than half opaque and wants over a quarter of them, 256 of
    // 1024 for a 32 by 32 icon. An icon that loads but is blank would pass the null check above
    // and fail here.
    int opaque = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            opaque += qAlpha(icon.pixel(x, y)) > 128;
    EXPECT_GT(opaque, icon.width() * icon.height() / 4);
}

TEST_F(DesktopWindowTest, TheDefaultPaletteKeepsTheClassicColours)
{
    const auto form = OpenWithPair();
    const QColor face = form->palette().color(QPalette::Window);
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText).rgb(), qRgb(0x6D, 0x6D, 0x6D));
    EXPECT_EQ(form->labInstructions->palette().color(QPalette::WindowText).rgb(), qRgb(0, 0, 0xFF));
    EXPECT_EQ(face.rgb(), qRgb(0xEF, 0xEF, 0xEF));
    // The warning's amber, darkened to read: neither the instruction's blue nor the failure's red.
    const QColor warning = form->labWarning->palette().color(QPalette::WindowText);
    EXPECT_GE(Contrast(warning, face), 4.5);
    // Red well above blue rules out the instruction's colour, and green above blue rules out a
    // pure red, whose green and blue are equal.
    EXPECT_GT(warning.red(), warning.blue() + 60) << warning.name().toStdString();
    EXPECT_GT(warning.green(), warning.blue()) << warning.name().toStdString();
    // #808080 on white is 3.9:1; the key text is darkened only to about 5:1.
    const QColor keyText = form->txtPublicKey->palette().color(QPalette::Text);
    EXPECT_GE(Contrast(keyText, Qt::white), 4.5);
    // The upper bound keeps the key text grey: black on white would be 21:1 and pass the lower
    // one.
    EXPECT_LE(Contrast(keyText, Qt::white), 5.5);
}

TEST_F(DesktopWindowTest, EveryTextReadsAtFourAndAHalfToOneOnDarkPalettes)
{
    for (const PaletteCase &c : DarkPalettes()) {
        const PaletteScope scope(c.palette);
        for (const bool failure : {false, true}) {
            // A new window for each pass, so the failure's styling does not carry over into a
            // later check.
            const auto form = OpenWithPair();
            if (failure)
                form->ShowInstruction(QStringLiteral("Could not write the key file x: No space left on device"), true);
            const QColor face = form->palette().color(QPalette::Window);
            struct Text {
                const char *name;
                QColor colour;
                QColor background;
            };
            // Labels are drawn straight on the window and are measured against its face, while the
            // edit has a ground of its own, the Base role.
            const Text texts[] = {
                {"Label1", form->Label1->palette().color(QPalette::WindowText), face},
                {"Label2", form->Label2->palette().color(QPalette::WindowText), face},
                {"labInstructions", form->labInstructions->palette().color(QPalette::WindowText), face},
                {"labWarning", form->labWarning->palette().color(QPalette::WindowText), face},
                {"txtPublicKey", form->txtPublicKey->palette().color(QPalette::Text),
                 form->txtPublicKey->palette().color(QPalette::Base)},
            };
            for (const Text &t : texts)
                EXPECT_GE(Contrast(t.colour, t.background), 4.5) << c.name << ": " << t.name << (failure ? " (failure)" : "");
        }
        // The size box while it is enabled, with no pair.
        const auto empty = Open({"none.pub", "none.prv"});
        ASSERT_TRUE(empty->cmbLength->isEnabled());
        EXPECT_GE(Contrast(empty->cmbLength->palette().color(QPalette::Text),
                           empty->cmbLength->palette().color(QPalette::Base)),
                  4.5)
            << c.name << ": cmbLength";

        // The tab strip is drawn by a style sheet: look at its pixels.
        const auto form = OpenWithPair();
        // One grab serves all the checks on the strip, so the tabs are compared as drawn at the
        // same moment.
        const QImage strip = form->tabLanguage->grab().toImage();
        const auto inner = [&](int tab) { return TabInside(*form->tabLanguage, strip, tab); };
        for (int tab = 0; tab < 3; ++tab)
            EXPECT_GE(TextContrast(strip, inner(tab)), 4.5) << c.name << ": tab " << tab;
        // Compares the fills of tab 0, the selected one in a new window, and its neighbour, not
        // their texts. The 3:1 asked here on dark palettes is stricter than the 1.1:1 asked of
        // every palette in the next test.
        EXPECT_GE(Contrast(Background(strip, inner(0)), Background(strip, inner(1))), 3.0)
            << c.name << ": the selected tab does not stand out";
    }
}

// 1.1:1 is less than the default's white on #EFEFEF (1.15:1), more than a
// Light that is the face.
TEST_F(DesktopWindowTest, TheSelectedTabStandsApartOnEveryPalette)
{
    for (const PaletteCase &c : Palettes()) {
        const PaletteScope scope(c.palette);
        const auto form = OpenWithPair();
        form->activateWindow();
        // A widget reports focus only in the active window, so without this wait the hasFocus
        // assertion below could fail by timing alone.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Tab 0 has a neighbour on one side only, and tab 2 shows that the selected look follows
        // the selection away from the starting tab.
        for (const int selected : {0, 2}) {
            form->tabLanguage->setCurrentIndex(selected);
            for (const bool focused : {false, true}) {
                if (focused) {
                    form->tabLanguage->setFocus(Qt::TabFocusReason);
                    ASSERT_TRUE(form->tabLanguage->hasFocus());
                } else {
                    // Focus has to go to some other widget, or the strip might still hold it and
                    // the unfocused case would be drawn as the focused one.
                    form->txtPublicKey->setFocus(Qt::TabFocusReason);
                }
                // Grabbed again for each state, because selection and focus both change what is
                // painted.
                const QImage strip = form->tabLanguage->grab().toImage();
                const std::string row = std::string(c.name) + ", tab " + std::to_string(selected)
                                        + (focused ? ", focused" : "");
                const QColor fill = Background(strip, TabInside(*form->tabLanguage, strip, selected));
                for (int other = 0; other < form->tabLanguage->count(); ++other) {
                    if (other == selected)
                        continue;
                    const QColor face = Background(strip, TabInside(*form->tabLanguage, strip, other));
                    EXPECT_GE(Contrast(fill, face), 1.1)
                        << row << ": fill " << fill.name().toStdString() << " beside " << face.name().toStdString();
                }
                EXPECT_GE(TextContrast(strip, TabInside(*form->tabLanguage, strip, selected)), 4.5) << row;
            }
        }
    }
}

TEST_F(DesktopWindowTest, TheFocusedTabIsMarkedAtThreeToOne)
{
    for (const PaletteCase &c : Palettes()) {
        const PaletteScope scope(c.palette);
        const auto form = Open();
        // Taken before the window is activated and the strip given focus, so it shows the plain
        // tab that the mark is measured against.
        const QImage unfocused = form->tabLanguage->grab().toImage();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->tabLanguage->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(form->tabLanguage->hasFocus());
        const QImage focused = form->tabLanguage->grab().toImage();
        // The tab's left edge: border, then the mark when focused.
        const QRect tab = form->tabLanguage->tabRect(0);
        // The mark is looked for in the tab's two leftmost columns of the focused grab. Each of
        // those pixels is compared with the unfocused grab five columns further right in the same
        // row, which is the tab's own fill: for a tab starting at 0, columns 0 and 1 against 5 and
        // 6. A few rows at the top and bottom are left out, and the best pixel counts.
        double best = 1.0;
        for (int y = tab.top() + 2; y < tab.bottom() - 2; ++y)
            for (int x = tab.left(); x < tab.left() + 2; ++x)
                best = std::max(best, Contrast(QColor(focused.pixel(x, y)), QColor(unfocused.pixel(x + 5, y))));
        EXPECT_GE(best, 3.0) << c.name;
        EXPECT_NE(focused, unfocused) << c.name;
    }
}

TEST_F(DesktopWindowTest, EnterAndReturnPressTheFocusedButtonAndFocusGoesToTheNewKey)
{
    // Key_Return is the main keyboard's key and Key_Enter the keypad's; Qt reports them as
    // different keys.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // A folder for each key, so that the second pass also starts without a pair and has one to
        // generate.
        const TempDir folder;
        const auto form = Open({folder.spath("public.key"), folder.spath("private.key")});
        form->cmbLength->setCurrentIndex(0);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->btnGenKeys->setFocus(Qt::TabFocusReason);
        // Records each stop of the focus, not just the last, since a brief stay on a widget that
        // is then disabled would be gone by the end. A null entry means that no widget of the
        // application had focus.
        std::vector<QWidget *> focusPath;
        const auto connection = QObject::connect(qApp, &QApplication::focusChanged,
                                                 [&](QWidget *, QWidget *now) { focusPath.push_back(now); });
        QTest::keyClick(form->btnGenKeys, key);
        // The slot holds a reference to `focusPath`, so it is cut off before the vector goes out
        // of scope and before later focus changes can add to it.
        QObject::disconnect(connection);
        // The smallest size was chosen above: a 20-byte header and 512 / 8 = 64 bytes of modulus
        // make 84.
        EXPECT_EQ(ReadBytes(folder / "public.key").size(), 84u) << key;
        EXPECT_EQ(QApplication::focusWidget(), form->txtPublicKey) << key;
        // Whether a widget is enabled is read after the click has been handled, so one that took
        // focus and was disabled by the generation is caught.
        for (const QWidget *widget : focusPath)
            EXPECT_TRUE(widget == nullptr || widget->isEnabled()) << "focus passed through " << widget->objectName().toStdString();
    }
}

TEST_F(DesktopWindowTest, TheSizeBoxIsNamedAndTheWindowCannotBeMaximised)
{
    const auto form = Open();
    EXPECT_EQ(form->cmbLength->accessibleName(), QStringLiteral("Key size"));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

// Qt takes a plain function as its update handler, so what it hears goes
// through this pointer, set only inside the test below.
std::vector<std::pair<QObject *, QAccessible::Event>> *alerts = nullptr;
// Keeps each event's object and type and leaves the choice to the test. The object is stored as a
// bare address that the test compares and does not follow. With no list set, the event is dropped.
void RecordAlert(QAccessibleEvent *event)
{
    if (alerts)
        alerts->emplace_back(event->object(), event->type());
}

TEST_F(DesktopWindowTest, AFailedGenerationIsMarkedAndRaisedAsAnAlert)
{
    // Needs a platform with accessibility: the end-to-end run has it run
    // under Wayland with AT-SPI; offscreen has none.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        GTEST_SKIP() << "no platform accessibility offscreen";
    // The AT-SPI bridge turns on once the accessibility bus answers.
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
        GTEST_SKIP() << "accessibility did not turn on";
    // From here until `alerts` is null again the handler writes into this local vector. The checks
    // in between are therefore EXPECTs: an ASSERT would leave the test with the pointer still set
    // and the handler still installed.
    std::vector<std::pair<QObject *, QAccessible::Event>> heard;
    alerts = &heard;
    const auto previous = QAccessible::installUpdateHandler(&RecordAlert);

    // The pair's folder does not exist, so writing the key file fails when the button is clicked.
    const auto form = Open({"missing/public.key", "missing/private.key"});
    const QColor instructionColour = form->labInstructions->palette().color(QPalette::WindowText);
    EXPECT_FALSE(form->labInstructions->font().bold());
    const auto alertsBefore = std::count(heard.begin(), heard.end(), std::pair<QObject *, QAccessible::Event>(form->labInstructions, QAccessible::Alert));
    form->btnGenKeysClick();

    // A weak pair's warning is raised too as it appears after "Gen Keys", but
    // not at a start that finds one stored.
    const auto weak = Open({"weak.pub", "weak.prv"});
    weak->btnGenKeysClick(); // at the default 1024 bits
    // Counts by the label's address, so each window's alerts are told apart although all go into
    // one list. `weak` stays open while `stored` is made, which keeps the two labels from sharing
    // an address.
    const auto warned = [&](const TForm2 &window) {
        return std::count(heard.begin(), heard.end(), std::pair<QObject *, QAccessible::Event>(window.labWarning, QAccessible::Alert));
    };
    EXPECT_EQ(ViewOf(*weak).warning, WeakPairNote(1024));
    EXPECT_EQ(warned(*weak), 1);
    const auto stored = Open({"weak.pub", "weak.prv"});
    EXPECT_EQ(ViewOf(*stored).warning, WeakPairNote(1024));
    EXPECT_EQ(warned(*stored), 0);

    // The earlier handler goes back in before the list is let go, so Qt is not left calling into
    // this test.
    QAccessible::installUpdateHandler(previous);
    alerts = nullptr;
    const std::string shown = ViewOf(*form).instructions;
    EXPECT_EQ(shown.rfind("Could not write the key file missing/public.key", 0), 0u) << shown;
    const QColor failureColour = form->labInstructions->palette().color(QPalette::WindowText);
    EXPECT_NE(failureColour, instructionColour);
    EXPECT_GT(failureColour.red(), failureColour.blue());
    // Bold marks the failure for those who cannot tell it by its colour.
    EXPECT_TRUE(form->labInstructions->font().bold());
    EXPECT_GE(Contrast(failureColour, form->palette().color(QPalette::Window)), 4.5);
    // Exactly one alert more than before the click: none would leave a screen reader silent, and
    // two would have it speak twice.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), std::pair<QObject *, QAccessible::Event>(form->labInstructions, QAccessible::Alert)),
              alertsBefore + 1);
    EXPECT_EQ(alertsBefore, 0) << "the instruction was raised as an alert";
}

// Folders of these lengths, holding a pair named by absolute paths.
TEST_F(DesktopWindowTest, LongPathsAreShortenedInTheMiddleAndKeptWholeInTheTooltip)
{
    // The first length leaves both paths whole and the other three force a cut. A temporary folder
    // that is already longer than the target is used as it is.
    for (const std::size_t length : {std::size_t(20), std::size_t(100), std::size_t(135), std::size_t(400)}) {
        std::filesystem::path folder = dir.path();
        // Grows the path by names of at most 60 letters, since a single name of 400 would exceed
        // what file systems commonly allow. The separator comes on top: with 95 characters and a
        // target of 100, five letters are added and the path ends at 101.
        while (folder.string().size() < length)
            folder /= std::string(std::min<std::size_t>(60, length - folder.string().size()), 'd');
        std::filesystem::create_directories(folder);
        WriteBytes(folder / "public.key", Bytes("abc"));
        WriteBytes(folder / "private.key", Bytes("abc"));
        const std::string pub = (folder / "public.key").string();
        const std::string prv = (folder / "private.key").string();
        const auto form = Open({pub, prv});
        const WindowView view = ViewOf(*form);
        // `instructions` is held to the whole sentence at every length, while `shownInstructions`
        // is what the label displays and may be shortened.
        const std::string sentence = DeleteInstruction(pub, prv);
        EXPECT_EQ(view.instructions, sentence) << length;

        const QLabel *label = form->labInstructions;
        // Asks the font how much room the wrapped text takes at the label's width. The height of
        // 1000 is spare, so the result is the height needed, not one clipped to the label.
        const QRect used = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                             label->text());
        EXPECT_LE(used.height(), 49) << length << ": " << view.shownInstructions;
        EXPECT_LE(used.width(), 438) << length << ": " << view.shownInstructions;
        // Both paths' ends stay visible, one after the other.
        const auto publicEnd = view.shownInstructions.find("public.key, ");
        ASSERT_NE(publicEnd, std::string::npos) << view.shownInstructions;
        // The search starts at the public name's end, so the private name must come after it. A
        // cut that dropped either file name would leave the reader unable to tell which files are
        // meant.
        EXPECT_NE(view.shownInstructions.find("private.key", publicEnd), std::string::npos) << view.shownInstructions;
        const bool shortened = view.shownInstructions != sentence;
        // The ellipsis must appear exactly when the text differs from the full sentence, which
        // catches both a silent cut and a needless mark.
        EXPECT_EQ(shortened, view.shownInstructions.find("…") != std::string::npos) << view.shownInstructions;
        EXPECT_EQ(shortened, length > 60) << length << ": " << view.shownInstructions;

        // The tooltip is read as HTML and turned back into plain text, so that markup, escapes and
        // line breaks do not hide the sentence from the search.
        const std::string tooltip = QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText().toStdString();
        EXPECT_NE(tooltip.find(sentence), std::string::npos) << tooltip;
        for (const auto &[edit, path] : {std::pair<QLineEdit *, std::string>{form->txtPublicKey, pub},
                                          std::pair<QLineEdit *, std::string>{form->txtPrivateKey, prv}}) {
            EXPECT_NE(edit->accessibleDescription().toStdString().find(path), std::string::npos);
            EXPECT_NE(QTextDocumentFragment::fromHtml(edit->toolTip()).toPlainText().toStdString().find(path),
                      std::string::npos);
        }
    }
}

TEST_F(DesktopWindowTest, RelativePathsAreGivenAbsoluteInTheTooltips)
{
    // The pair is opened by relative names, which the sentence repeats as they were given, while
    // the descriptions below give the full path, by which the files can be found from any folder.
    const auto form = OpenWithPair();
    EXPECT_EQ(ViewOf(*form).shownInstructions, DeleteInstruction("public.key", "private.key"));
    const std::string where = form->labInstructions->accessibleDescription().toStdString();
    EXPECT_EQ(where, "Public key file: " + (dir / "public.key").string() + "\nPrivate key file: "
                         + (dir / "private.key").string());
    EXPECT_EQ(form->txtPrivateKey->accessibleDescription().toStdString(),
              "Private key file: " + (dir / "private.key").string());
}

// Run by CTest with the fonts narrowed to one family (FONTCONFIG_FILE), which
// TARVELIN_FONT_FAMILY names; on its own it checks whatever fonts there are.
TEST_F(DesktopWindowTest, NothingIsCutOrOverlapsInTheFontAtHand)
{
    const auto form = OpenWithPair();
    // An unset variable reads as empty and skips the family check. When it is set, QFontInfo
    // reports the font really in use, so a fallback to another family is noticed and the
    // measurements below are known to be of the right font.
    const QByteArray family = qgetenv("TARVELIN_FONT_FAMILY");
    if (!family.isEmpty()) {
        EXPECT_EQ(QFontInfo(form->Label1->font()).family().toStdString(), family.toStdString());
    }
    for (const QLabel *label : {form->Label1, form->Label2}) {
        EXPECT_LE(label->geometry().right(), 73) << label->text().toStdString() << " runs into its edit";
        // The text's advance is measured against the widget's width, as a label that is too narrow
        // clips its text without any error to catch.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().height(), form->txtPublicKey->height());
    }
    // Every size is measured, not just the current one, since any of them can be chosen. The width
    // is that of the inner line edit, which leaves out the drop-down arrow, less a little for its
    // margins.
    for (int index = 0; index < form->cmbLength->count(); ++index) {
        const QString text = form->cmbLength->itemText(index);
        EXPECT_LE(form->cmbLength->fontMetrics().horizontalAdvance(text), form->cmbLength->lineEdit()->width() - 5)
            << text.toStdString() << " does not fit the size box";
    }
    EXPECT_LE(form->btnGenKeys->fontMetrics().horizontalAdvance(form->btnGenKeys->text()), form->btnGenKeys->width() - 8);
    for (int tab = 0; tab < form->tabLanguage->count(); ++tab) {
        const QRect rect = form->tabLanguage->tabRect(tab);
        EXPECT_LE(form->tabLanguage->fontMetrics().horizontalAdvance(form->tabLanguage->tabText(tab)), rect.width() - 4);
        // bottom() is the last row inside a rectangle, so a strip of height h ends at row h - 1.
        // The same holds for the strip within the window below.
        EXPECT_LE(rect.bottom(), form->tabLanguage->height() - 1);
    }
    EXPECT_LE(form->tabLanguage->geometry().bottom(), form->height() - 1);
    const QLabel *label = form->labInstructions;
    const QRect used = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
    // The wrapped text must fit the label's own height; with a wider font it may need another
    // line, which would be cut off.
    EXPECT_LE(used.height(), label->height());
}

} // namespace
