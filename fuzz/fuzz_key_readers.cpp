// Any bytes as a key file of any format import reads, with a passphrase at
// hand for the encrypted ones: a key, or one reason, never a crash.
#include "KeyContent.h"
#include "KeyReaders.h"

#include <cstdlib>

using namespace keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const PassphraseSource passphrase = [] { return std::optional<SecretString>(SecretString("tarvelin")); };
    const base::Result<KeyRead> read = ReadAnyKey(bytes, passphrase);
    if (!read) {
        if (read.reason().empty())
            std::abort();
        return 0;
    }
    // What is handed out is the key of sound blobs of its kind.
    const KeyContent publicBlob = ReadKeyContent(read->publicBlob);
    if (!read->key || publicBlob.kind != KeyKind::PublicKey || read->format.empty()
        || read->isPrivate == read->privateBlob.empty()
        || (read->isPrivate && ReadKeyContent(read->privateBlob).kind != KeyKind::PrivateKey))
        std::abort();
    if (EVP_PKEY_eq(read->key.get(), publicBlob.key.get()) != 1)
        std::abort();
    // Every file a private key is read from is one the guard keeps: --out never lands on it.
    if (read->isPrivate && !HoldsPrivateKey(ReadKeyContent(bytes).kind))
        std::abort();
    return 0;
}
