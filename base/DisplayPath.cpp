/*
 * Makes a path printable on one line by decoding it as UTF-8 step by step. DisplayPath asks
 * Utf8Sequence for the next character and UnshownCharacter whether it may appear, then copies its
 * bytes or writes them as hex escapes. Bytes that do not decode are escaped too, so no input is
 * refused.
 */
#include "DisplayPath.h"

#include <cstdio>

namespace base {

bool UnshownCharacter(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F
           || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::size_t Utf8Sequence(std::string_view text, std::uint32_t &code)
{
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte's high bits give the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4; a
    // continuation byte such as 0x80 gives 0.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Six bits from each further byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, so it is refused.
    const bool valid = code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return valid ? length : 0;
}

std::string DisplayPath(std::string_view path)
{
    std::string shown;
    const auto escape = [&](unsigned char byte) {
        // Backslash, x, two digits and the terminating zero.
        char buffer[5];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
        shown += buffer;
    };
    for (std::size_t i = 0; i < path.size();) {
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(path.substr(i), code);
        if (length == 0) {
            escape(static_cast<unsigned char>(path[i]));
            // Only one byte is skipped, so a valid character right after a stray byte is still
            // shown.
            ++i;
        } else if (UnshownCharacter(code)) {
            for (std::size_t k = 0; k < length; ++k)
                escape(static_cast<unsigned char>(path[i + k]));
            i += length;
        } else {
            shown.append(path.substr(i, length));
            i += length;
        }
    }
    return shown;
}

} // namespace base
