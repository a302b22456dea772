#pragma once

// The system's own sentence for a failure code, as a clause of ours.

#include <string>

namespace base {

// Windows: the sentence FormatMessage has for a GetLastError() code (an
// NTE_ code of CryptoAPI too), as UTF-8, lower case first, without a full
// stop; "error N" when the system has none ("error 0x8009001D" for an
// NTE_ code).
std::string Win32ErrorText(unsigned long error);

} // namespace base
