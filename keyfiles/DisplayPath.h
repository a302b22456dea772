#pragma once

#include <string>
#include <string_view>

// A path as a person reads it: valid UTF-8 as it is, every other byte and
// every control, separator or reordering character as \xNN, so that a
// message stays one line and reads as written.
std::string DisplayPath(std::string_view path);
