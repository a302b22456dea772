// Any bytes as a stored key blob: the reader behind the size box and `info`.
#include "Crypt_RSA.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const KeyBlob blob(data, data + size);
    const int bits = GetKeyLength(blob);
    const auto info = InspectKeyBlob(blob);
    // Both readings must agree, and a key that imports has a length.
    if (bits < 0 || (info.has_value() != (bits > 0)) || (info && (info->bits != bits || info->fingerprint.size() != 64)))
        std::abort();
    if (BytesToLetterHex(blob).size() != 2 * size)
        std::abort();
    return 0;
}
