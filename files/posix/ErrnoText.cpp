#include "ErrnoText.h"

#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <string_view>
#include <type_traits>

namespace files {

namespace {

struct LocaleFree {
    void operator()(locale_t locale) const { freelocale(locale); }
};

bool IsUtf8(std::string_view codeset) { return codeset == "UTF-8" || codeset == "utf8"; }

} // namespace

std::string ErrnoText(int error)
{
    // The C library turns its texts into LC_CTYPE's character set, and what
    // that set lacks into '?'.
    if (IsUtf8(nl_langinfo(CODESET)))
        return std::strerror(error);
    const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree> english(
        newlocale(LC_ALL_MASK, "C", locale_t{}));
    return english ? strerror_l(error, english.get()) : "error " + std::to_string(error);
}

} // namespace files
