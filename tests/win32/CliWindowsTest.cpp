// tarvelin-cli.exe as Windows starts it: its words in UTF-16 through
// CreateProcessW, its environment in UTF-16, a passphrase typed on a
// console, and the files it writes as Windows names and protects them.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

struct Ran {
    DWORD status = 0;
    std::string out;
    std::string err;
};

std::string Content(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The current user's SID as S-1-... text, for SDDL.
std::wstring CurrentUserSid()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    std::vector<unsigned char> user(256);
    DWORD needed = 0;
    const bool read = ::GetTokenInformation(raw, TokenUser, user.data(), static_cast<DWORD>(user.size()), &needed);
    ::CloseHandle(raw);
    wchar_t *text = nullptr;
    if (!read || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

// Replaces the file's DACL with the one SDDL gives.
bool SetDacl(const std::filesystem::path &file, const std::wstring &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const bool set = ::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    ::LocalFree(descriptor);
    return set;
}

// A copy of a fixture's private key that only this account may use, as a
// key that generate wrote: Wine gives a plain copy its POSIX mode, which
// lets others read it.
void CopyPrivateKey(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::filesystem::copy_file(from, to);
    ASSERT_TRUE(SetDacl(to, L"D:P(A;;FA;;;" + CurrentUserSid() + L")")) << "error " << ::GetLastError();
}

HANDLE Inheritable(const std::filesystem::path &path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Which standard handles the program is started without.
enum Without { Nothing = 0, NoInput = 1, NoOutput = 2, OutputToConsole = 4 };

// tarvelin-cli.exe with `arguments` after its name, in `dir`: standard input
// NUL, output and errors caught in files, and this process's console its
// own, or none at all with DETACHED_PROCESS in `flags`.
Ran RunCli(std::wstring arguments, const std::filesystem::path &dir, DWORD flags = 0, int without = Nothing,
           const std::filesystem::path &program = TARVELIN_CLI_EXE)
{
    const std::filesystem::path exe = std::filesystem::absolute(program);
    std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
    const HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = (without & OutputToConsole) ? Inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)
                                                   : Inheritable(dir / "stdout.txt", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = Inheritable(dir / "stderr.txt", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = (without & NoInput) ? nullptr : in;
    startup.hStdOutput = (without & NoOutput) ? nullptr : out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Ran ran;
    const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                          dir.c_str(), &startup, &process);
    for (const HANDLE handle : {in, out, err})
        ::CloseHandle(handle);
    if (!started) {
        ADD_FAILURE() << "cannot start " << exe << ": error " << ::GetLastError();
        return ran;
    }
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "still running after a minute";
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(process.hProcess, &ran.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (!(without & OutputToConsole))
        ran.out = Content(dir / "stdout.txt");
    ran.err = Content(dir / "stderr.txt");
    return ran;
}

TEST(CliWords, EachWordIsUtf16AndOneWithoutAUtf8FormIsRefusedByName)
{
    struct Case {
        const char *what;
        const wchar_t *arguments;
        DWORD status;
        const char *err; // the whole of standard error
    } const cases[] = {
        // Letters beyond the ANSI code page reach the file system as they were typed.
        {"names beyond the ANSI code page", L"generate --bits 512 --public \"cl\u00e9 \u2603.pub\" --private \"\u043a\u043b\u044e\u0447.prv\"", 0,
         "tarvelin-cli: warning: 512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters\n"},
        {"a lone high surrogate", L"info --public \"cl\u00e9 \u2603.pub\" --private \"\u043a\u043b\u044e\u0447.prv\" \"x\xD800y.key\"", 2,
         "tarvelin-cli: argument 6 is not valid UTF-16: it holds the unpaired surrogate U+D800 after 'x'\n"},
        {"a lone low surrogate", L"show --public \"\xDC01.key\"", 2,
         "tarvelin-cli: argument 3 is not valid UTF-16: it holds the unpaired surrogate U+DC01 after ''\n"},
    };
    const TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = RunCli(c.arguments, dir.path());
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.err, c.err);
    }
    // The names as UTF-16 on disk, and the same pair read back under them.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / L"cl\u00e9 \u2603.pub"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / L"\u043a\u043b\u044e\u0447.prv"));
    const Ran info = RunCli(L"info --public \"cl\u00e9 \u2603.pub\" --private \"\u043a\u043b\u044e\u0447.prv\"", dir.path());
    EXPECT_EQ(info.status, 0u) << info.err;
    EXPECT_NE(info.out.find("cl\u00e9 \u2603.pub and \u043a\u043b\u044e\u0447.prv form one pair\n"), std::string::npos)
        << info.out;
}

TEST(CliStreams, AStandardHandleNotGivenFailsWhatUsesItAndNothingElse)
{
    // The answers Linux gives with the descriptor closed, but for the two said.
    struct Case {
        const wchar_t *arguments;
        int without;
        DWORD status;
        const char *err;
    } const cases[] = {
        // Unlike Linux: output past the stream's buffer fails in an earlier
        // write, and the runtime's last flush then fails without saying why.
        {L"show --key public", NoOutput, 1, "tarvelin-cli: cannot write output: Input/output error\n"},
        {L"--help", NoOutput, 1, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        {L"sign --out stdin.sig -", NoInput, 1, "tarvelin-cli: cannot read standard input: Bad file descriptor\n"},
        // Output to a file needs no standard input.
        {L"sign --out file.sig data", NoInput, 0, ""},
        // A check whose answer is lost is no mismatch.
        {L"verify --signature file.sig data", NoOutput, 2, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        // Unlike Linux: the C runtime's stream stays closed whatever stands
        // in for its handle, so closing it at the end fails too. The file is
        // written all the same, and the failure said.
        {L"export --key public -o public.pem", NoOutput, 1, "tarvelin-cli: cannot write output: Bad file descriptor\n"},
        {L"verify --signature file.sig data", NoInput, 0, ""},
    };
    const TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/public.key",
                               dir.path() / "public.key");
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key", dir.path() / "private.key");
    std::ofstream(dir.path() / "data", std::ios::binary) << "data";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.arguments).string());
        const Ran ran = RunCli(c.arguments, dir.path(), 0, c.without);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_EQ(ran.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "stdin.sig"));
    EXPECT_GT(std::filesystem::file_size(dir.path() / "public.pem"), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "file.sig"), 128u);
    EXPECT_EQ(Content(dir.path() / "stdout.txt"), "signature ok\n"); // the last one's
}

// Standard output and error appended to a key file, as cmd's "show
// >>private.key 2>&1" opens it: nothing lands there, and the status says so.
TEST(CliStreams, NothingIsAppendedToAKeyFile)
{
    const TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/public.key",
                               dir.path() / "public.key");
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key", dir.path() / "private.key");
    std::ofstream(dir.path() / "data", std::ios::binary) << "data";
    const std::string before = Content(dir.path() / "private.key");
    const std::filesystem::path exe = std::filesystem::absolute(TARVELIN_CLI_EXE);
    for (const wchar_t *arguments : {L"show", L"info", L"snippet --language c", L"sign --private missing.key data"}) {
        SCOPED_TRACE(std::filesystem::path(arguments).string());
        std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE key = ::CreateFileW((dir.path() / "private.key").c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(key, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = key;
        startup.hStdError = key;
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                              dir.path().c_str(), &startup, &process);
        ::CloseHandle(key);
        ASSERT_TRUE(started) << ::GetLastError();
        ::WaitForSingleObject(process.hProcess, 60000);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        EXPECT_EQ(status, 1u);
        const std::string after = Content(dir.path() / "private.key");
        EXPECT_EQ(after.size(), before.size());
        EXPECT_TRUE(after == before);
    }
    // NUL discards, in any case, as the null device does on Linux.
    for (const wchar_t *null : {L"sign -o NUL data", L"export -o nul"}) {
        SCOPED_TRACE(std::filesystem::path(null).string());
        const Ran ran = RunCli(null, dir.path());
        EXPECT_EQ(ran.status, 0u) << ran.err;
        EXPECT_EQ(ran.err, "");
    }
}

// Two spellings of one missing file that Windows takes for one name (case,
// trailing dots and spaces): the pair's rules and the output guard see one
// file, as they do once it exists, and nothing is written.
TEST(CliNames, TwoSpellingsOfOneMissingFileAreOneFile)
{
    struct Case {
        const wchar_t *arguments;
        bool withPublicKey; // the fixture's public.key there, private.key missing
        const char *err;
    };
    const Case cases[] = {
        {L"generate --bits 512 --public PUBLIC.KEY --private public.key", false,
         "tarvelin-cli: PUBLIC.KEY and public.key name the same file; give two different files, then start again\n"},
        {L"generate --bits 512 --public public.key. --private public.key", false,
         "tarvelin-cli: public.key. and public.key name the same file; give two different files, then start again\n"},
        {L"generate --bits 512 --public \"Public.Key \" --private public.key", false,
         "tarvelin-cli: Public.Key  and public.key name the same file; give two different files, then start again\n"},
        {L"export --key public -o PRIVATE.KEY", true,
         "tarvelin-cli: --out PRIVATE.KEY is the private key file private.key; not writing over it\n"},
        {L"export --key public -o private.key..", true,
         "tarvelin-cli: --out private.key.. is the private key file private.key; not writing over it\n"},
        // The same refusal as for the name itself.
        {L"export --key public -o private.key", true,
         "tarvelin-cli: --out private.key is the private key file private.key; not writing over it\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.arguments).string());
        const TempDir dir;
        if (c.withPublicKey)
            std::filesystem::copy_file(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/public.key",
                                       dir.path() / "public.key");
        const Ran ran = RunCli(c.arguments, dir.path());
        EXPECT_EQ(ran.status, 1u);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.out, "");
        // Nothing written: only what the test made is there.
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.withPublicKey ? (std::vector<std::string>{"public.key", "stderr.txt", "stdout.txt"})
                                        : (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
    }
}

// A passphrase from env: is the environment's UTF-16, in UTF-8 as file:
// and the console give it: a key encrypted with it opens with the same
// letters from a file.
TEST(CliPassphrases, OneFromTheEnvironmentIsItsLettersInUtf8)
{
    const TempDir dir;
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key", dir.path() / "private.key");
    std::ofstream(dir.path() / "data", std::ios::binary) << "data";
    const Ran plain = RunCli(L"sign -o plain.sig data", dir.path());
    ASSERT_EQ(plain.status, 0u) << plain.err;
    struct Case {
        const wchar_t *passphrase;
        const char *utf8;
    };
    const Case cases[] = {
        {L"\u043f\u0430\u0440\u043e\u043b\u044c", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"}, // Cyrillic
        {L"\u5bc6\u7801", "\xe5\xaf\x86\xe7\xa0\x81"},                                                      // CJK
        {L"\U0001F511 k", "\xf0\x9f\x94\x91 k"}, // beyond the BMP: a surrogate pair
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELIN_TEST_PASS", c.passphrase));
        const Ran exported = RunCli(L"export --key private --passout env:TARVELIN_TEST_PASS -o key.p8", dir.path());
        ASSERT_EQ(exported.status, 0u) << exported.err;
        std::ofstream(dir.path() / "pass.txt", std::ios::binary) << c.utf8 << "\n";
        const Ran opened = RunCli(L"sign --private key.p8 --passin file:pass.txt -o file.sig data", dir.path());
        EXPECT_EQ(opened.status, 0u) << opened.err;
        EXPECT_EQ(Content(dir.path() / "file.sig"), Content(dir.path() / "plain.sig"));
        // And back: env: opens what file: made.
        const Ran again = RunCli(L"export --key private --passout file:pass.txt -o file.p8", dir.path());
        ASSERT_EQ(again.status, 0u) << again.err;
        const Ran env = RunCli(L"sign --private file.p8 --passin env:TARVELIN_TEST_PASS -o env.sig data", dir.path());
        EXPECT_EQ(env.status, 0u) << env.err;
        EXPECT_EQ(Content(dir.path() / "env.sig"), Content(dir.path() / "plain.sig"));
        for (const char *made : {"key.p8", "file.p8", "file.sig", "env.sig"})
            std::filesystem::remove(dir.path() / made);
    }
    // A lone surrogate has no UTF-8 form: refused, never turned into another passphrase.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARVELIN_TEST_PASS", lone));
    const Ran refused = RunCli(L"export --key private --passout env:TARVELIN_TEST_PASS -o key.p8", dir.path());
    ::SetEnvironmentVariableW(L"TARVELIN_TEST_PASS", nullptr);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.err, "tarvelin-cli: cannot encrypt the private key: the passphrase in the environment variable "
                           "TARVELIN_TEST_PASS is not valid UTF-16\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "key.p8"));
}

// Every file written has the attributes of a new file: none hidden, as the
// pair, an output and a replaced output come out; and a private key whose
// DACL lets others read or change it is used with one warning line, as on
// Linux for its mode bits.
TEST(CliFiles, WrittenFilesAreNotHiddenAndAKeyOthersCanReadIsWarnedOf)
{
    const TempDir dir;
    std::ofstream(dir.path() / "data", std::ios::binary) << "data";
    const Ran generated = RunCli(L"generate --bits 512", dir.path());
    ASSERT_EQ(generated.status, 0u) << generated.err;
    for (const wchar_t *arguments : {L"export --key public -o out.pem", L"export --key public --format der -o out.pem",
                                     L"sign -o data.sig data"}) {
        const Ran ran = RunCli(arguments, dir.path());
        EXPECT_EQ(ran.status, 0u) << ran.err;
    }
    for (const char *name : {"public.key", "private.key", "out.pem", "data.sig"}) {
        const DWORD attributes = ::GetFileAttributesW((dir.path() / name).c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u) << name << ": " << attributes;
    }

    const std::wstring user = CurrentUserSid();
    ASSERT_FALSE(user.empty());
    const std::wstring owner = L"D:P(A;;FA;;;" + user + L")";
    struct Case {
        std::wstring sddl; // empty: as generate left it
        const char *warning;
    };
    const Case cases[] = {
        {L"", ""},
        {owner + L"(A;;FA;;;SY)(A;;FA;;;BA)", ""},
        {owner + L"(A;;FR;;;WD)",
         "tarvelin-cli: warning: private.key holds a private key that other users can read (mode 0604)\n"},
        {owner + L"(A;;FW;;;WD)",
         "tarvelin-cli: warning: private.key holds a private key that other users can change (mode 0602)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.sddl).string());
        if (!c.sddl.empty()) {
            ASSERT_TRUE(SetDacl(dir.path() / "private.key", c.sddl)) << "error " << ::GetLastError();
        }
        const Ran ran = RunCli(L"sign -o data.sig data", dir.path());
        EXPECT_EQ(ran.status, 0u) << ran.err;
        EXPECT_EQ(ran.err, c.warning);
    }
}

// With CryptoAPI's RSA provider not loadable (Wine told to leave rsaenh.dll
// alone, as on a damaged installation), what needs it fails and says why:
// no "0-bit" pair written, no snippet that checks 0-byte signatures.
TEST(CliProvider, WithoutRsaenhImportAndSnippetFailAndWriteNothing)
{
    // Wine's overrides for one program name, which only this copy has: the
    // tests beside it keep their provider.
    if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "only Wine can be told not to load rsaenh.dll";
    const wchar_t *const overrides = L"Software\\Wine\\AppDefaults\\tarvelin-cli-without-rsaenh.exe";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(overrides) + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    struct Removed {
        const wchar_t *key;
        ~Removed() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key); }
    } removed{overrides};
    const LONG disabled =
        ::RegSetValueExW(key, L"rsaenh", 0, REG_SZ, reinterpret_cast<const BYTE *>(L""), sizeof(wchar_t));
    ::RegCloseKey(key);
    ASSERT_EQ(disabled, ERROR_SUCCESS);
    const TempDir dir;
    std::filesystem::create_directory(dir.path() / "keys");
    std::filesystem::copy_file(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/public.key",
                               dir.path() / "keys/public.key");
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key",
                   dir.path() / "keys/private.key");
    const std::string why = ": CryptoAPI's RSA provider cannot be loaded\n";
    struct Case {
        const wchar_t *arguments;
        std::string err;
    } const cases[] = {
        {L"import keys\\private.key", "tarvelin-cli: cannot import keys\\private.key" + why},
        {L"import keys\\public.key", "tarvelin-cli: cannot import keys\\public.key" + why},
        {L"snippet --language cpp --public keys\\public.key", "tarvelin-cli: no usable key in keys\\public.key" + why},
    };
    const std::filesystem::path copy = dir.path() / "tarvelin-cli-without-rsaenh.exe";
    std::filesystem::copy_file(TARVELIN_CLI_EXE, copy);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.arguments).string());
        const Ran ran = RunCli(c.arguments, dir.path(), 0, Nothing, copy);
        EXPECT_EQ(ran.status, 1u);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "public.key"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "private.key"));
    }
}

// A console of this process's own, for the child to share.
class OwnConsole {
public:
    OwnConsole()
    {
        // The one this process was started with, when it has one.
        made_ = ::GetConsoleWindow() != nullptr || ::AllocConsole() != 0;
        if (made_) {
            input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            output_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }
    ~OwnConsole()
    {
        for (const HANDLE handle : {input_, output_})
            if (handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(handle);
    }
    OwnConsole(const OwnConsole &) = delete;
    OwnConsole &operator=(const OwnConsole &) = delete;

    bool made() const { return made_ && input_ != INVALID_HANDLE_VALUE && output_ != INVALID_HANDLE_VALUE; }
    HANDLE input() const { return input_; }

    // Keys pressed, as a person types them.
    bool Type(const std::wstring &text) const
    {
        std::vector<INPUT_RECORD> records;
        for (const wchar_t c : text)
            for (const BOOL down : {TRUE, FALSE}) {
                INPUT_RECORD record{};
                record.EventType = KEY_EVENT;
                record.Event.KeyEvent.bKeyDown = down;
                record.Event.KeyEvent.wRepeatCount = 1;
                record.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
                record.Event.KeyEvent.uChar.UnicodeChar = c;
                records.push_back(record);
            }
        DWORD written = 0;
        return ::WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &written)
               && written == records.size();
    }

    // Everything the console shows, its lines joined by '\n' without trailing spaces.
    std::wstring Screen() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(output_, &info))
            return L"";
        std::wstring all;
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ::ReadConsoleOutputCharacterW(output_, line.data(), info.dwSize.X, COORD{0, row}, &read);
            line.erase(line.find_last_not_of(L' ') + 1);
            all += line + L"\n";
        }
        return all;
    }

private:
    bool made_ = false;
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = INVALID_HANDLE_VALUE;
};

TEST(CliConsole, APassphraseIsTypedWithoutEchoAndTheConsoleIsLeftAsItWas)
{
    const TempDir dir;
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key", dir.path() / "private.key");
    std::ofstream(dir.path() / "data", std::ios::binary) << "Signed with a key typed for.";
    std::ofstream(dir.path() / "pass.txt", std::ios::binary) << "gr\xc3\xbcn w\xc3\xa4hlen\n";
    ASSERT_EQ(RunCli(L"export --key private --passout file:pass.txt -o key.p8", dir.path()).status, 0u);
    const Ran plain = RunCli(L"sign -o plain.sig data", dir.path());
    ASSERT_EQ(plain.status, 0u) << plain.err;

    // Under Wine the console is the terminal the test was started on.
    const OwnConsole console;
    DWORD modeBefore = 0;
    ASSERT_TRUE(console.made() && ::GetConsoleMode(console.input(), &modeBefore))
        << "no console could be made: error " << ::GetLastError();
    const UINT pageBefore = ::GetConsoleOutputCP();
    // Typed before the prompt, as a fast typist would: the console keeps it.
    ASSERT_TRUE(console.Type(L"gr\u00fcn w\u00e4hlen\r"));
    const Ran typed = RunCli(L"sign --private key.p8 -o typed.sig data", dir.path());
    EXPECT_EQ(typed.status, 0u) << typed.err;
    EXPECT_EQ(typed.err, "");
    EXPECT_EQ(Content(dir.path() / "typed.sig"), Content(dir.path() / "plain.sig"));
    const std::wstring screen = console.Screen();
    EXPECT_NE(screen.find(L"Passphrase for key.p8:"), std::wstring::npos) << std::filesystem::path(screen).string();
    EXPECT_EQ(screen.find(L"w\u00e4hlen"), std::wstring::npos) << "echoed: " << std::filesystem::path(screen).string();
    DWORD modeAfter = 0;
    ASSERT_TRUE(::GetConsoleMode(console.input(), &modeAfter));
    EXPECT_EQ(modeAfter, modeBefore);
    EXPECT_EQ(::GetConsoleOutputCP(), pageBefore);

    // Printed on the console, UTF-8 shows as the letters it is.
    const Ran shown = RunCli(L"generate --bits 512 --public \"cl\u00e9 \u2603.pub\" --private \"\u043a.prv\"",
                             dir.path(), 0, OutputToConsole);
    EXPECT_EQ(shown.status, 0u) << shown.err;
    const std::wstring after = console.Screen();
    EXPECT_NE(after.find(L"generated a 512-bit key pair: cl\u00e9 \u2603.pub, \u043a.prv"), std::wstring::npos)
        << std::filesystem::path(after).string();
    EXPECT_EQ(::GetConsoleOutputCP(), pageBefore);

    // A wrong one fails in the words of Linux, and the console is as it was.
    ASSERT_TRUE(console.Type(L"gruen waehlen\r"));
    const Ran wrong = RunCli(L"sign --private key.p8 -o wrong.sig data", dir.path());
    EXPECT_EQ(wrong.status, 1u);
    EXPECT_EQ(wrong.err, "tarvelin-cli: no usable key in key.p8: the passphrase is wrong or the encrypted key is damaged\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "wrong.sig"));
    ASSERT_TRUE(::GetConsoleMode(console.input(), &modeAfter));
    EXPECT_EQ(modeAfter, modeBefore);
}

TEST(CliConsole, WithoutAConsoleThePassphraseIsNotAskedForAndTheAnswerSaysWhy)
{
    const TempDir dir;
    CopyPrivateKey(std::filesystem::path(TARVELIN_TEST_FIXTURES) / "pair1024/private.key", dir.path() / "private.key");
    std::ofstream(dir.path() / "data", std::ios::binary) << "data";
    std::ofstream(dir.path() / "pass.txt", std::ios::binary) << "secret\n";
    ASSERT_EQ(RunCli(L"export --key private --passout file:pass.txt -o key.p8", dir.path()).status, 0u);
    // Without one, Windows would make the program a console of its own.
    const Ran ran = RunCli(L"sign --private key.p8 data", dir.path(), DETACHED_PROCESS);
    EXPECT_EQ(ran.status, 1u);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "tarvelin-cli: no usable key in key.p8: the key is encrypted and there is no terminal to ask for "
                       "its passphrase\n");
}

} // namespace
