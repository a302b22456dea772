// What window/ decides without a toolkit: a typed size, the clipboard's
// lifetime, and colours kept readable.

#include "Clipboard.h"
#include "Colours.h"
#include "KeyWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace {

// Runs the window's size, clipboard and colour functions, mostly on tables of cases whose rows
// pair an input with the result it must give. The tables hold no state, so their rows may stand in
// any order, and each failure prints the row it came from. Only the test of KeyWindow touches the
// disk: it works in a folder of its own, which it clears before and after. The colour tests check
// the single steps first, then the whole set of colours that is built from a system's own.
TEST(WindowCore, ATypedSizeCountsAsTheItemItSpells)
{
    struct Case {
        const char *typed;
        int currentIndex;
        bool edited;
        int expected; // -1: refused
    };
    // Spaces, tabs and letter case do not matter and the unit may be left out, but a number run
    // together with its unit is refused. An empty box that nobody edited gives item 1, the
    // 1024-bit one, while the same empty text after an edit is refused.
    const Case cases[] = {
        {"2048 bits", 2, false, 2},   {"  2048 \t BITS ", -1, true, 2}, {"2048", -1, true, 2},
        {"512 Bits", -1, true, 0},    {"1024", -1, true, 1},            {"999 bits", -1, true, -1},
        {"2048bits", -1, true, -1},   {"bits", -1, true, -1},           {"4096 bits", -1, true, -1},
        {"", -1, false, 1},           {"", -1, true, -1},               {"   ", -1, true, -1},
    };
    // Each item's size is its flag word's, in bits.
    const unsigned bitsOfItem[] = {512, 1024, 2048};
    for (const Case &c : cases) {
        const window::SizeChoice choice = window::ChosenSize(c.typed, c.currentIndex, c.edited);
        EXPECT_EQ(choice.item, c.expected) << '"' << c.typed << '"';
        // A refusal must carry no size besides its item of -1. The branch also keeps -1 from being
        // used as an index into bitsOfItem.
        if (c.expected < 0)
            EXPECT_FALSE(choice.bits) << '"' << c.typed << '"';
        else
            EXPECT_EQ(choice.bits, bitsOfItem[c.expected]) << '"' << c.typed << '"';
    }
    EXPECT_EQ(window::SizeRefusal(),
              "The window makes 512-, 1024- and 2048-bit keys; for other sizes use tarvelin-cli generate --bits N.");
}

// Asks one KeyWindow for four sizes in turn, so a refusal must not leave it in a state that lets a
// later size through.
TEST(WindowCore, OnlyASizeOfTheBoxIsMade)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarvelin-window-core-sizes";
    // The folder's name is fixed, so files left by a run that broke off would otherwise make the
    // checks for absent key files fail.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string publicFile = (folder / "public.key").string(), privateFile = (folder / "private.key").string();
    window::KeyWindow core({publicFile, privateFile});
    const auto never = [](const window::Question &) { return false; };
    // No size at all, zero, a plausible size that the box does not offer, and one bit less than an
    // offered size. In a failure's message the first two both print as 0.
    for (const std::optional<unsigned> bits : {std::optional<unsigned>(), std::optional<unsigned>(0u),
                                               std::optional<unsigned>(4096u), std::optional<unsigned>(1023u)}) {
        EXPECT_EQ(core.Generate(bits, never), window::GenerateOutcome::SizeRefused) << bits.value_or(0);
        EXPECT_EQ(core.View(0).instruction, window::SizeRefusal());
        EXPECT_FALSE(std::filesystem::exists(publicFile));
        EXPECT_FALSE(std::filesystem::exists(privateFile));
    }
    std::filesystem::remove_all(folder);
}

TEST(WindowCore, OnlyAShorterClipboardLifetimeCanBeAskedFor)
{
    using std::chrono::milliseconds;
    // Only a positive request below 45 seconds is taken as it is: 44'999 stays, while 600'000
    // comes down to 45'000. Zero and negative requests count as no request, so they give the full
    // 45 seconds and not an instant clearing.
    const std::pair<std::optional<long long>, milliseconds> cases[] = {
        {std::nullopt, milliseconds(45'000)}, {1, milliseconds(1)},           {1'500, milliseconds(1'500)},
        {44'999, milliseconds(44'999)},       {45'000, milliseconds(45'000)}, {600'000, milliseconds(45'000)},
        {0, milliseconds(45'000)},            {-5, milliseconds(45'000)},
    };
    for (const auto &[requested, expected] : cases)
        EXPECT_EQ(window::SecretLifetime(requested).count(), expected.count()) << requested.value_or(-1);
    // The sentence names the longest lifetime, so it has to change together with the limit in the
    // table above.
    EXPECT_EQ(window::PrivateCopyNote(), "A copied private key is cleared from the clipboard after 45 seconds");
}

TEST(WindowCore, ColoursAreKeptOrMovedTowardsTheirInkUntilTheyRead)
{
    using window::Rgb;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    struct Case {
        const char *name;
        Rgb colour, background, ink;
        bool kept;
    };
    const Case cases[] = {
        // Windows' own grey text on its face reads 4.49995:1, which counts.
        {"Windows' GrayText", {0x6D, 0x6D, 0x6D}, {0xF0, 0xF0, 0xF0}, black, true},
        {"black on white", black, white, black, true},
        // Wine's light theme: grey and hot-tracking text at 2:1 and less.
        {"Wine's GrayText", {166, 166, 166}, {245, 245, 245}, black, false},
        {"Wine's HotTrackingColor", {224, 224, 224}, {245, 245, 245}, black, false},
        // An ink too close to the background: black instead.
        {"white ink on white", {200, 200, 200}, white, white, false},
        {"dark face", {90, 90, 90}, {40, 40, 40}, {230, 230, 230}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb shown = window::Readable(c.colour, c.background, c.ink);
        // A kept colour is compared for equality only, because 4.49995:1 would miss the 5.0 asked
        // of a moved one. Once a colour is moved, it has to end clearly above the limit and not
        // just at it.
        if (c.kept) {
            EXPECT_EQ(shown, c.colour);
        } else {
            EXPECT_NE(shown, c.colour);
            EXPECT_GE(window::Contrast(shown, c.background), 5.0);
        }
    }
    // Black on white is the largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(window::Contrast(black, white), 21.0, 1e-9);
    // QColor's precision: white is 0xFFFF, and a mix rounds to 16 bits.
    EXPECT_NEAR(window::Contrast(window::Rgb16{}, window::Rgb16{0xFFFF, 0xFFFF, 0xFFFF}), 21.0, 1e-9);
    // Half of 0xFFFF is 32767.5, which rounds up to 0x8000.
    EXPECT_EQ(window::Mix(window::Rgb16{}, window::Rgb16{0xFFFF, 0xFFFF, 0xFFFF}, 0.5), (window::Rgb16{0x8000, 0x8000, 0x8000}));
    // With 8 bits a channel, half of 255 is 127.5 and rounds up to 128.
    EXPECT_EQ(window::Mix(black, white, 0.5), (Rgb{128, 128, 128}));
}

TEST(WindowCore, EachSystemColourReadsOnWhatItIsDrawnOn)
{
    using window::Rgb;
    struct Case {
        const char *name;
        window::SystemColours system;
        bool kept; // the theme's own colours read already
    };
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    const Case cases[] = {
        // face, button text, highlight, edit, text, hot light, grey text
        {"Windows' classic", {{0xF0, 0xF0, 0xF0}, black, white, white, black, {0x00, 0x66, 0xCC}, {0x6D, 0x6D, 0x6D}}, true},
        {"Wine's light", {{245, 245, 245}, black, white, white, black, {224, 224, 224}, {166, 166, 166}}, false},
        {"dark", {{40, 40, 40}, {230, 230, 230}, {70, 70, 70}, {30, 30, 30}, {230, 230, 230}, {60, 90, 160}, {90, 90, 90}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const window::DrawnColours drawn = window::ReadableColours(c.system);
        const Rgb face = c.system.btnFace, edit = c.system.window;
        // Each colour is paired with the background it has to read on: btnText and gray with the
        // edit's, the others with the face. The limit of 4.495 lets the 4.49995:1 of Windows' own
        // grey pass.
        for (const auto &[colour, background] : {std::pair{drawn.hotLight, face}, std::pair{drawn.grayText, face},
                                                 std::pair{drawn.btnText, edit}, std::pair{drawn.gray, edit},
                                                 std::pair{drawn.error, face}, std::pair{drawn.warning, face},
                                                 std::pair{drawn.tabText, face}})
            EXPECT_GE(window::Contrast(colour, background), 4.495);
        // The selected tab's text is measured against the highlight colour and held to a stricter
        // ratio than the rest.
        EXPECT_GE(window::Contrast(drawn.selectedTabText, c.system.btnHighlight), 6.995);
        if (c.kept) {
            EXPECT_EQ(drawn.hotLight, c.system.hotLight);
            EXPECT_EQ(drawn.grayText, c.system.grayText);
        } else {
            EXPECT_NE(drawn.grayText, c.system.grayText);
        }
    }
}

} // namespace
