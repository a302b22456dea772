#include "Colours.h"

#include <algorithm>
#include <cmath>

namespace window {

namespace {

// A channel as a share of its full value: QColor gives it as a float.
double Share(std::uint16_t value, Rgb16) { return static_cast<float>(value) / 65535.0f; }
double Share(std::uint16_t value, Rgb) { return value / 255.0; }

std::uint16_t MixChannel(std::uint16_t a, std::uint16_t b, double share, Rgb)
{
    return static_cast<std::uint16_t>(std::lround(a + (b - a) * share));
}

// As QColor::fromRgbF takes a float mixed from two QColor::redF()s, and
// rounds it to 16 bits.
std::uint16_t MixChannel(std::uint16_t a, std::uint16_t b, double share, Rgb16)
{
    const float from = static_cast<float>(Share(a, Rgb16{})), to = static_cast<float>(Share(b, Rgb16{}));
    const float mixed = static_cast<float>(from + (to - from) * share);
    return static_cast<std::uint16_t>(static_cast<int>(mixed * 65535.0f + 0.5f));
}

template <int Bits>
constexpr Colour<Bits> Black()
{
    return {0, 0, 0};
}

template <int Bits>
constexpr Colour<Bits> White()
{
    return {Colour<Bits>::Max, Colour<Bits>::Max, Colour<Bits>::Max};
}

// The failure's red and the warning's amber, on either system; clGray.
template <int Bits>
constexpr Colour<Bits> Eight(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    constexpr unsigned scale = Colour<Bits>::Max / 255u;
    return {static_cast<std::uint16_t>(red * scale), static_cast<std::uint16_t>(green * scale),
            static_cast<std::uint16_t>(blue * scale)};
}
template <int Bits>
constexpr Colour<Bits> ErrorRed = Eight<Bits>(0xC0, 0x00, 0x00);
template <int Bits>
constexpr Colour<Bits> WarningAmber = Eight<Bits>(0xB3, 0x59, 0x00);

// A palette is dark when its text is lighter than the face behind it.
bool IsDark(const Palette &palette) { return Luminance(palette.windowText) > Luminance(palette.window); }

// `background` with `toward` mixed in until the two stand `ratio` apart; black
// or white where `toward` is too close to the background to get there.
Rgb16 Apart(Rgb16 background, Rgb16 toward, double ratio)
{
    for (const Rgb16 target : {toward, Luminance(background) > 0.18 ? Black<16>() : White<16>()}) {
        for (int step = 1; step <= 100; ++step) {
            const Rgb16 mixed = Mix(background, target, step / 100.0);
            if (Contrast(mixed, background) >= ratio)
                return mixed;
        }
    }
    return toward;
}

} // namespace

template <int Bits>
double Luminance(Colour<Bits> colour)
{
    const auto channel = [](std::uint16_t value) {
        const double c = Share(value, Colour<Bits>{});
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red) + 0.7152 * channel(colour.green) + 0.0722 * channel(colour.blue);
}

template <int Bits>
double Contrast(Colour<Bits> a, Colour<Bits> b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

template <int Bits>
Colour<Bits> Mix(Colour<Bits> from, Colour<Bits> to, double share)
{
    const Colour<Bits> precision;
    return {MixChannel(from.red, to.red, share, precision), MixChannel(from.green, to.green, share, precision),
            MixChannel(from.blue, to.blue, share, precision)};
}

template <int Bits>
Colour<Bits> Readable(Colour<Bits> colour, Colour<Bits> background, Colour<Bits> ink, double ratio)
{
    if (Contrast(colour, background) >= ratio - 0.005)
        return colour;
    const double goal = ratio + 0.5;
    Colour<Bits> target = ink;
    if (Contrast(ink, background) < goal)
        target = Luminance(background) > 0.18 ? Black<Bits>() : White<Bits>();
    for (int step = 1; step <= 100; ++step) {
        const Colour<Bits> mixed = Mix(colour, target, step / 100.0);
        if (Contrast(mixed, background) >= goal)
            return mixed;
    }
    return target;
}

template double Luminance(Rgb);
template double Luminance(Rgb16);
template double Contrast(Rgb, Rgb);
template double Contrast(Rgb16, Rgb16);
template Rgb Mix(Rgb, Rgb, double);
template Rgb16 Mix(Rgb16, Rgb16, double);
template Rgb Readable(Rgb, Rgb, Rgb, double);
template Rgb16 Readable(Rgb16, Rgb16, Rgb16, double);

Rgb16 PaletteColour(const Palette &palette, SystemColour colour)
{
    const Rgb16 face = palette.button;
    const Rgb16 base = palette.base;
    const Rgb16 text = palette.windowText;
    // Anti-aliasing draws light strokes on a dark face thinner than their
    // colour, so a dark palette keeps half a point in hand.
    const double ratio = IsDark(palette) ? 5.0 : 4.5;
    switch (colour) {
    case SystemColour::BtnFace: return face;
    case SystemColour::BtnText: return Readable(palette.buttonText, base, palette.text, ratio);
    case SystemColour::BtnHighlight: {
        // Selected tab: a shade lighter than the face. On a dark face that
        // shade is too faint to tell the tabs apart, and a mid grey leaves no
        // caption colour readable, so it is lifted well clear of the face.
        const Rgb16 light = palette.light;
        if (IsDark(palette))
            return Readable(light, face, White<16>(), 4.5);
        // White on #EFEFEF is 1.15:1 and reads as a lighter tab. Where Light
        // is the face, or nearly (qt6ct's airy, black on white), the
        // highlight is mixed in only until the tab is clearly apart, so that
        // on a light face it stays light behind a dark caption.
        if (Contrast(light, face) >= 1.1)
            return light;
        return Apart(face, palette.highlight, 1.3);
    }
    case SystemColour::WindowText: return Readable(text, face, text, ratio);
    case SystemColour::HotLight: return Readable(palette.link, face, text, ratio);
    // Windows' grey (#6D6D6D on #EFEFEF) lies this far from the face to the text.
    case SystemColour::GrayText: return Readable(Mix(face, text, 0.544), face, text, ratio);
    // #808080 on white: halfway from the edit's base to its text.
    case SystemColour::Gray: return Readable(Mix(base, palette.text, 0.5), base, palette.text, ratio);
    // Qt has no error role: a plain red, made readable on this face.
    case SystemColour::Error: return Readable(ErrorRed<16>, face, text, ratio);
    // Nor a warning role: an amber, made readable on this face as the red is.
    case SystemColour::Warning: return Readable(WarningAmber<16>, face, text, ratio);
    }
    return {};
}

Rgb16 SelectedTabText(const Palette &palette)
{
    const Rgb16 background = PaletteColour(palette, SystemColour::BtnHighlight);
    const Rgb16 text = PaletteColour(palette, SystemColour::WindowText);
    const Rgb16 face = PaletteColour(palette, SystemColour::BtnFace);
    const Rgb16 ink = Contrast(text, background) >= Contrast(face, background) ? text : face;
    return Readable(ink, background, ink, 7.0);
}

Rgb16 FocusMark(const Palette &palette)
{
    return Readable(palette.highlight, PaletteColour(palette, SystemColour::BtnHighlight), SelectedTabText(palette), 3.0);
}

DrawnColours ReadableColours(const SystemColours &system)
{
    const Rgb face = system.btnFace, text = system.windowText, base = system.window;
    DrawnColours colours;
    colours.hotLight = Readable(system.hotLight, face, text);
    colours.grayText = Readable(system.grayText, face, text);
    colours.btnText = Readable(system.btnText, base, text);
    // clGray on the edits' white.
    colours.gray = Readable(Eight<8>(0x80, 0x80, 0x80), base, text);
    colours.error = Readable(ErrorRed<8>, face, text);
    colours.warning = Readable(WarningAmber<8>, face, text);
    colours.selectedTabText = Readable(text, system.btnHighlight, text, 7.0);
    colours.tabText = Readable(text, face, text);
    return colours;
}

} // namespace window
