// Any bytes as a pair of key files, loaded and rendered as the key window does.
// Input: two bytes (little endian) giving the public file's length, then the
// public file, then the private file.
#include "Crypt_RSA.h"
#include "KeyContent.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace keys;

namespace {

void Write(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file || std::fwrite(data, 1, size, file.get()) != size)
        std::abort();
}

// One directory for the whole run; the fuzzer never returns to remove it.
const std::string &Directory()
{
    static const std::string dir = [] {
        std::string pattern = "/tmp/fuzz-key-files-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string publicPath = Directory() + "/public.key";
    const std::string privatePath = Directory() + "/private.key";
    const std::size_t split = size < 2 ? 0 : std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    const std::uint8_t *rest = data + (size < 2 ? size : 2);
    const std::size_t restSize = size < 2 ? 0 : size - 2;
    Write(publicPath, rest, split);
    Write(privatePath, rest + split, restSize - split);

    std::string unreadable;
    const KeyBlob publicKey = pair::LoadKeyFile(publicPath, &unreadable);
    const KeyBlob privateKey = pair::LoadKeyFile(privatePath, &unreadable);
    if (!unreadable.empty() || publicKey.size() != split || privateKey.size() != restSize - split)
        std::abort();
    // What the window and the CLI decide from the same bytes.
    const pair::KeyPairFiles pair = pair::LoadKeyPair(publicPath, privatePath);
    // A private key of any kind in the public slot blocks the pair and is never handed out.
    const bool privateInPublicSlot = HoldsPrivateKey(ReadKeyContent(publicKey).kind);
    if (privateInPublicSlot != (pair.state == pair::KeyPairState::Blocked) || (privateInPublicSlot && pair::HasKey(pair.publicKey)))
        std::abort();
    const bool shown = pair.state == pair::KeyPairState::CompletePair || pair.state == pair::KeyPairState::Mismatched
                       || pair.state == pair::KeyPairState::Damaged;
    if (shown != (!privateInPublicSlot && pair::HasKey(publicKey) && pair::HasKey(privateKey)))
        std::abort();
    // Beside a sound private key, anything but its public blob is named, never shown as the public key.
    const KeyKind publicKind = ReadKeyContent(publicKey).kind;
    if (ReadKeyContent(privateKey).kind == KeyKind::PrivateKey && publicKind != KeyKind::PublicKey
        && publicKind != KeyKind::Nothing && !privateInPublicSlot && pair.state != pair::KeyPairState::Damaged)
        std::abort();
    if (pair::HasKey(publicKey) && pair::HasKey(privateKey)) {
        for (int notation = 0; notation < 3; ++notation) {
            if (!notation::RenderKey(publicKey, notation) || !notation::RenderKey(privateKey, notation))
                std::abort();
        }
        GetKeyLength(privateKey);
    }
    return 0;
}
