#pragma once

#include "SecretMemory.h"

namespace keys {

// One key exactly as stored in its key file: a PUBLICKEYBLOB or PRIVATEKEYBLOB
// in the CryptoAPI layout. Empty means "no key". Wiped when released, since
// most blobs held are private keys.
using KeyBlob = SecretBytes;

} // namespace keys
