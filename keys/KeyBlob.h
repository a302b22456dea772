#pragma once

#include <cstdint>
#include <vector>

// One key exactly as stored in its key file: a PUBLICKEYBLOB or PRIVATEKEYBLOB
// in the CryptoAPI layout. Empty means "no key".
using KeyBlob = std::vector<std::uint8_t>;
