// The peer of tarvelin-cli.exe under Wine: the least a CryptoAPI program does
// to make a key pair and write both blobs (public.key, private.key), linked
// against the same system DLLs as tarvelin-cli.exe so that their start-up
// costs compare. Without an argument it only starts and exits.
//   capi_generate.exe [BITS]
#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>

#include <cwchar>
#include <memory>
#include <vector>

namespace {

// CommandLineToArgvW returns the pointer array and its strings as one block, so a single LocalFree
// releases them all.
struct LocalFreer {
    void operator()(LPWSTR *p) const { LocalFree(p); }
};

class Provider {
public:
    // CRYPT_VERIFYCONTEXT asks for a temporary context: no named key container is opened, and the
    // pair is not kept on the system after the run.
    Provider() { ok_ = CryptAcquireContextW(&handle_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT); }
    ~Provider()
    {
        if (ok_)
            CryptReleaseContext(handle_, 0);
    }
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;
    bool Ok() const { return ok_ != FALSE; }
    HCRYPTPROV Get() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
    BOOL ok_ = FALSE;
};

class Key {
public:
    Key(HCRYPTPROV provider, DWORD bits)
    {
        // The upper 16 bits of the flags carry the key size: 2048 gives 0x08000000, and with
        // CRYPT_EXPORTABLE 0x08000001. Without that flag the private blob could not be exported.
        ok_ = CryptGenKey(provider, AT_KEYEXCHANGE, (bits << 16) | CRYPT_EXPORTABLE, &handle_);
    }
    ~Key()
    {
        if (ok_)
            CryptDestroyKey(handle_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    bool Ok() const { return ok_ != FALSE; }
    HCRYPTKEY Get() const { return handle_; }

private:
    HCRYPTKEY handle_ = 0;
    BOOL ok_ = FALSE;
};

// Opens for writing with no sharing and replaces an existing file. A failed open is not reported
// by the constructor; it shows as false from Write.
class File {
public:
    explicit File(const wchar_t *path)
        : handle_(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~File()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    bool Write(const std::vector<BYTE> &bytes) const
    {
        DWORD written = 0;
        // The handle is tested first, and a short write counts as a failure. The flush makes the
        // time include handing the data to the disk.
        return handle_ != INVALID_HANDLE_VALUE
               && WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
               && written == bytes.size() && FlushFileBuffers(handle_);
    }

private:
    HANDLE handle_;
};

// Asks CryptExportKey twice: with a null buffer for the size needed, then for the blob itself. The
// second call sets size to the bytes really written, and the vector is cut to that.
bool ExportTo(const Key &key, DWORD type, const wchar_t *path)
{
    DWORD size = 0;
    if (!CryptExportKey(key.Get(), 0, type, 0, nullptr, &size))
        return false;
    std::vector<BYTE> blob(size);
    if (!CryptExportKey(key.Get(), 0, type, 0, blob.data(), &size))
        return false;
    blob.resize(size);
    // The temporary File is closed at the end of this statement. The result is kept so that the
    // blob is wiped whether or not the write succeeded.
    const bool written = File(path).Write(blob);
    SecureZeroMemory(blob.data(), blob.size());
    return written;
}

} // namespace

int wmain()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> args(CommandLineToArgvW(GetCommandLineW(), &count));
    // The program's name counts as one, so a count below 2 means no argument was given.
    if (!args || count < 2)
        return 0;
    // USER32, as tarvelin-cli.exe imports it: the argument's case folded.
    CharLowerW(args.get()[1]);
    // Text that does not start with a number gives 0, which asks CryptGenKey for the provider's
    // default size.
    const DWORD bits = std::wcstoul(args.get()[1], nullptr, 10);
    // Declared before the key, so it is destroyed after it: the key handle must go while its
    // provider is still open.
    const Provider provider;
    if (!provider.Ok())
        return 1;
    const Key key(provider.Get(), bits);
    if (!key.Ok())
        return 1;
    // The private key is written only once the public one has succeeded; either failure makes the
    // exit code 1.
    return ExportTo(key, PUBLICKEYBLOB, L"public.key") && ExportTo(key, PRIVATEKEYBLOB, L"private.key") ? 0 : 1;
}
