#pragma once

// Text colours kept readable, without a toolkit: WCAG 2 luminance and
// contrast, a colour moved towards its ink until it reads, and the key
// window's colours by their classic Windows system-colour names, from what
// each system gives. The Win32 window draws with Rgb, the Qt one with Rgb16,
// each converting to its own colour type.

#include <cstdint>

namespace window {

// A colour kept at a toolkit's precision: 8 bits a channel as Win32's
// COLORREF holds it, 16 as Qt's QColor does (through float, as QColor mixes).
// The rule measures what will be drawn, rounded as the toolkit rounds it.
template <int Bits>
struct Colour {
    static constexpr std::uint16_t Max = static_cast<std::uint16_t>((1u << Bits) - 1);
    std::uint16_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour &) const = default;
};
using Rgb = Colour<8>;
using Rgb16 = Colour<16>;

template <int Bits>
double Luminance(Colour<Bits> colour);
template <int Bits>
double Contrast(Colour<Bits> a, Colour<Bits> b);

// `from` moved `share` (0 to 1) of the way to `to`.
template <int Bits>
Colour<Bits> Mix(Colour<Bits> from, Colour<Bits> to, double share);

// `colour` as it is when it reads at `ratio` against `background`, counted to
// two decimals as contrast checkers show it (Windows' own grey on its face is
// 4.49995:1). Otherwise it is moved towards `ink`, or black or white where the
// ink falls short, until it reads half a point better: the thin strokes of an
// 11-pixel font seldom reach their full colour.
template <int Bits>
Colour<Bits> Readable(Colour<Bits> colour, Colour<Bits> background, Colour<Bits> ink, double ratio = 4.5);

// The window's colours by their classic Windows system-colour names.
enum class SystemColour { BtnFace, BtnText, BtnHighlight, WindowText, HotLight, GrayText, Gray, Error, Warning };

// What Qt's palette gives, by its roles. Off Windows the system colours follow
// the desktop's theme through these, each kept readable against what it is
// drawn on.
struct Palette {
    Rgb16 window, button, base, windowText, buttonText, text, light, highlight, link;
};

Rgb16 PaletteColour(const Palette &palette, SystemColour colour);

// The caption of the selected tab: the window's text, or its face where the
// tab is lifted to a light grey, whichever reads better, made to read at 7:1
// so that even thin strokes stay above 4.5:1.
Rgb16 SelectedTabText(const Palette &palette);

// The focused tab is the selected one: its mark is the highlight, made to
// stand out from that tab's face.
Rgb16 FocusMark(const Palette &palette);

// What Windows' GetSysColor gives.
struct SystemColours {
    Rgb btnFace, btnText, btnHighlight, window, windowText, hotLight, grayText;
};

// What the Win32 window draws its texts in: some themes (Wine's own light one
// among them) draw grey or hot-tracking text at 2:1.
struct DrawnColours {
    Rgb hotLight, grayText, btnText, gray, error, warning, selectedTabText, tabText;
};

DrawnColours ReadableColours(const SystemColours &system);

} // namespace window
