#include "DisplayPath.h"

#include <cstdint>
#include <cstdio>

namespace {

// Control characters (C0, DEL, C1: U+009B is a terminal's CSI), line and
// paragraph separators, and the marks that reorder text would break the
// one-line message or change how it reads.
bool Unshown(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F
           || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string DisplayPath(std::string_view path)
{
    std::string shown;
    const auto escape = [&](unsigned char byte) {
        char buffer[5];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
        shown += buffer;
    };
    for (std::size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= path.size();
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            escape(lead);
            ++i;
        } else if (Unshown(code)) {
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

