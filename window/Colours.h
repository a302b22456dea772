#pragma once

// Text colours kept readable, without a toolkit: WCAG 2 luminance and
// contrast, and a colour moved towards its ink until it reads. The Win32
// window draws with these; the Qt window's app/Contrast does the same over
// QColor and its palette roles.

#include <cstdint>

namespace window {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb &) const = default;
};

double Luminance(Rgb colour);
double Contrast(Rgb a, Rgb b);

// `from` moved `share` (0 to 1) of the way to `to`.
Rgb Mix(Rgb from, Rgb to, double share);

// `colour` as it is when it reads at `ratio` against `background`, counted to
// two decimals as contrast checkers show it. Otherwise it is moved towards
// `ink`, or black or white where the ink falls short, until it reads half a
// point better: the thin strokes of an 11-pixel font seldom reach their full colour.
Rgb Readable(Rgb colour, Rgb background, Rgb ink, double ratio = 4.5);

} // namespace window
