#include "ErrnoText.h"

#include <cstring>

namespace files {

// The C runtime's texts are English whatever the console's code page.
std::string ErrnoText(int error) { return std::strerror(error); }

} // namespace files
