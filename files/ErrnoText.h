#pragma once

#include <string>

namespace files {

// The C library's text for `error`, as UTF-8 for messages that also carry
// file names: in the locale's language where its character set is UTF-8,
// else in English, which every character set shows.
std::string ErrnoText(int error);

} // namespace files
