#include "Colours.h"

#include <algorithm>
#include <cmath>

namespace window {

double Luminance(Rgb colour)
{
    const auto channel = [](std::uint8_t value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red) + 0.7152 * channel(colour.green) + 0.0722 * channel(colour.blue);
}

double Contrast(Rgb a, Rgb b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

Rgb Mix(Rgb from, Rgb to, double share)
{
    const auto channel = [share](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * share));
    };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

Rgb Readable(Rgb colour, Rgb background, Rgb ink, double ratio)
{
    if (Contrast(colour, background) >= ratio - 0.005)
        return colour;
    const double goal = ratio + 0.5;
    Rgb target = ink;
    if (Contrast(ink, background) < goal)
        target = Luminance(background) > 0.18 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    for (int step = 1; step <= 100; ++step) {
        const Rgb mixed = Mix(colour, target, step / 100.0);
        if (Contrast(mixed, background) >= goal)
            return mixed;
    }
    return target;
}

} // namespace window
