// CryptoAPI's side of the check against the Linux openssl command: makes a
// pair with GenerateKeyPair, and signs or verifies a file's SHA-256 with the
// provider alone. Signatures are in CryptoAPI's byte order.
//   cryptoapi_tool generate BITS DIR          writes DIR/private.key and DIR/public.key
//   cryptoapi_tool sign PRIVATE DATA SIG      exit 0 when signed
//   cryptoapi_tool verify PUBLIC DATA SIG     exit 0 valid, 1 not valid, 2 could not check

#include "Crypt_RSA.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Replaces the contents of bytes with the whole file. The buffer iterators leave the stream's own
// state alone, so the result tells whether the file opened; an empty file succeeds with no bytes.
bool Read(const char *file, Bytes &bytes)
{
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

bool Write(const std::string &file, const unsigned char *data, std::size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// One provider context with one imported key and a SHA-256 hash of the data.
class Hashed {
public:
    // The && chain stops at the first call that fails, so the handles after it keep their zero and
    // ok_ stays false. CRYPT_VERIFYCONTEXT opens no stored key container: the only key in the
    // context is the one imported from the blob. PROV_RSA_AES is asked for because SHA-256 needs
    // that provider type.
    Hashed(const Bytes &keyBlob, const Bytes &data)
    {
        ok_ = ::CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)
            && ::CryptImportKey(provider_, keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0, 0, &key_)
            && ::CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_)
            && ::CryptHashData(hash_, data.data(), static_cast<DWORD>(data.size()), 0);
    }
    // The hash and the key belong to the provider context, so they go before it. A zero handle was
    // never obtained and is skipped, which covers a constructor that stopped halfway.
    ~Hashed()
    {
        if (hash_)
            ::CryptDestroyHash(hash_);
        if (key_)
            ::CryptDestroyKey(key_);
        if (provider_)
            ::CryptReleaseContext(provider_, 0);
    }
    // A copy would hold the same handles and release them a second time.
    Hashed(const Hashed &) = delete;
    Hashed &operator=(const Hashed &) = delete;
    bool ok() const { return ok_; }
    HCRYPTKEY key() const { return key_; }
    HCRYPTHASH hash() const { return hash_; }

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
    HCRYPTHASH hash_ = 0;
    bool ok_ = false;
};

// The blobs are written just as GenerateKeyPair returns them, and Sign and Verify hand those bytes
// to CryptImportKey. If the private file cannot be written, the public one is not tried.
int Generate(unsigned bits, const std::string &dir)
{
    keys::KeyBlob privateKey;
    keys::KeyBlob publicKey;
    if (!keys::GenerateKeyPair(privateKey, publicKey, keys::KeySizeFlagWord(bits))) {
        std::fprintf(stderr, "GenerateKeyPair failed\n");
        return 2;
    }
    return Write(dir + "/private.key", privateKey.data(), privateKey.size())
            && Write(dir + "/public.key", publicKey.data(), publicKey.size())
        ? 0
        : 2;
}

int Sign(const char *keyFile, const char *dataFile, const char *signatureFile)
{
    Bytes key;
    Bytes data;
    if (!Read(keyFile, key) || !Read(dataFile, data))
        return 2;
    const Hashed hashed(key, data);
    DWORD size = 0;
    // With no buffer this call only reports the signature's length, for example 256 bytes for a
    // 2048-bit key. CryptSignHashW takes no key handle: AT_KEYEXCHANGE picks the context's key
    // exchange pair, which has to be the private key just imported.
    if (!hashed.ok() || !::CryptSignHashW(hashed.hash(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size))
        return 2;
    Bytes signature(size);
    if (!::CryptSignHashW(hashed.hash(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size))
        return 2;
    return Write(signatureFile, signature.data(), size) ? 0 : 2;
}

int Verify(const char *keyFile, const char *dataFile, const char *signatureFile)
{
    Bytes key;
    Bytes data;
    Bytes signature;
    if (!Read(keyFile, key) || !Read(dataFile, data) || !Read(signatureFile, signature))
        return 2;
    const Hashed hashed(key, data);
    // A key that does not import or data that cannot be hashed gives 2, so 1 is returned only once
    // the signature has been put to the provider.
    if (!hashed.ok())
        return 2;
    // Unlike signing, verifying takes the imported public key by its handle.
    return ::CryptVerifySignatureW(hashed.hash(), signature.data(), static_cast<DWORD>(signature.size()),
                                   hashed.key(), nullptr, 0)
        ? 0
        : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 4)
        return Generate(static_cast<unsigned>(std::stoul(argv[2])), argv[3]);
    if (command == "sign" && argc == 5)
        return Sign(argv[2], argv[3], argv[4]);
    if (command == "verify" && argc == 5)
        return Verify(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: cryptoapi_tool generate BITS DIR | sign PRIVATE DATA SIG | verify PUBLIC DATA SIG\n");
    return 2;
}
