// Any bytes as a stored key blob: the one reader, behind the size box, `info`
// and every command.
#include "Crypt_RSA.h"
#include "KeyContent.h"

#include <cstdlib>

using namespace keys;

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
    // A sound key has its key and length; a damaged one says why; nothing else has a key.
    const KeyContent content = ReadKeyContent(blob);
    const bool sound = content.kind == KeyKind::PublicKey || content.kind == KeyKind::PrivateKey;
    const bool damaged = content.kind == KeyKind::DamagedPublicKey || content.kind == KeyKind::DamagedPrivateKey;
    if (sound != (content.key != nullptr) || (sound && content.bits != bits) || damaged == content.problem.empty()
        || DescribeContent(content).empty())
        std::abort();
    // Only a whole blob header makes a blob, sound or damaged: version 2, or
    // 3 for CryptoAPI's DSS and Diffie-Hellman blobs, never for an RSA key.
    const bool rsa = size >= 8 && data[4] == 0 && (data[5] == 0xa4 || data[5] == 0x24) && data[6] == 0 && data[7] == 0;
    if ((sound || damaged)
        && (size < 20 || (data[0] != 0x06 && data[0] != 0x07) || (data[1] != 2 && (data[1] != 3 || rsa)) || data[2] != 0
            || data[3] != 0))
        std::abort();
    return 0;
}
