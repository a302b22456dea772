#include "DisplayPath.h"

#include <cstdint>
#include <cstdio>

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
        } else if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            escape(lead); // a control character would break the one-line message
            ++i;
        } else {
            shown.append(path.substr(i, length));
            i += length;
        }
    }
    return shown;
}

