// The key files' store on Windows, where its guarantees rest on Win32's own
// calls: the private key's access rules as the system reports them back, a
// pair put back after another program keeps a target from being replaced,
// one writer at a time across processes, a lock file that only ever is one
// of ours, and key files with the attributes of any new file.
#include "DisplayPath.h"
#include "KeyFiles.h"
#include "TestSupport.h"
#include "SystemHandles.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace keys;
using namespace pair;
using namespace testing_support;

namespace {

// What a new pair replaces once the user agrees: three stray bytes, and an empty file.
const KeyBlob OldPublic = Bytes("abc");
const KeyBlob OldPrivate;
const KeyBlob NewPublic = Fixture("other512/public.key");
const KeyBlob NewPrivate = Fixture("other512/private.key");

StoreResult StoreOther512(const std::string &publicPath, const std::string &privatePath)
{
    const MakeKeyPair standIn = [] { return base::Result<NewKeys>(NewKeys{NewPublic, NewPrivate}); };
    return StoreNewKeyPair(publicPath, privatePath, standIn, AnswerAlways(true));
}

// The current user's SID, from the process token, as S-1-... text.
std::string CurrentUser()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    const files::Handle token(raw);
    DWORD needed = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> user(needed);
    if (needed == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed))
        return {};
    files::LocalMemory text;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid,
                                  reinterpret_cast<wchar_t **>(text.out())))
        return {};
    return files::ToUtf8(static_cast<const wchar_t *>(text.get()));
}

constexpr const char *LocalSystem = "S-1-5-18";

struct Ace {
    int type;
    std::string sid;
    DWORD mask;
};

struct Dacl {
    bool read = false;
    bool isProtected = false;
    std::vector<Ace> aces;
};

// The file's DACL as the system reports it for a handle opened anew.
Dacl DaclOf(const std::filesystem::path &file)
{
    Dacl result;
    const files::Handle handle(::CreateFileW(file.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    PACL dacl = nullptr;
    files::LocalMemory descriptor;
    if (!handle
        || ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                             reinterpret_cast<PSECURITY_DESCRIPTOR *>(descriptor.out()))
               != ERROR_SUCCESS
        || dacl == nullptr)
        return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor.get(), &control, &revision);
    result.read = true;
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        files::LocalMemory sid;
        ::ConvertSidToStringSidW(&allowed->SidStart, reinterpret_cast<wchar_t **>(sid.out()));
        result.aces.push_back({allowed->Header.AceType, files::ToUtf8(static_cast<const wchar_t *>(sid.get())), allowed->Mask});
    }
    return result;
}

std::string Describe(const Dacl &dacl)
{
    std::string text = dacl.isProtected ? "protected:" : "inheriting:";
    for (const Ace &ace : dacl.aces)
        text += " " + std::to_string(ace.type) + "/" + ace.sid + "/" + std::to_string(ace.mask);
    return text;
}

// Wine keeps a file's access rules as POSIX modes, and reports them back as
// the user's ACE and one for the system, unprotected.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A second process running file_helper, which lives until this goes away.
class Helper {
public:
    explicit Helper(const std::string &arguments)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
        if (!::CreatePipe(&childIn, &toChild, &inherit, 0))
            return;
        const files::Handle in(childIn);
        toChild_ = files::Handle(toChild);
        if (!::CreatePipe(&fromChild, &childOut, &inherit, 0))
            return;
        const files::Handle out(childOut);
        fromChild_ = files::Handle(fromChild);
        // Only the child's ends go to the child.
        ::SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::filesystem::path program = std::filesystem::path(std::wstring(self, length)).parent_path() / "file_helper.exe";
        std::wstring wideArguments;
        files::ToWide(arguments, wideArguments);
        std::wstring line = L"\"" + program.wstring() + L"\" " + wideArguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
            return;
        process_ = files::Handle(info.hProcess);
        const files::Handle thread(info.hThread);
    }
    ~Helper()
    {
        toChild_ = files::Handle(); // its input ends, and so does it
        if (process_)
            ::WaitForSingleObject(process_.get(), 30000);
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Its first line: "ready" once it holds what it was asked to.
    std::string FirstLine()
    {
        std::string line;
        char c = 0;
        DWORD got = 0;
        while (fromChild_ && ::ReadFile(fromChild_.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n')
            line += c;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

private:
    files::Handle process_;
    files::Handle toChild_;
    files::Handle fromChild_;
};

std::vector<std::string> LeftBehind(const TempDir &dir)
{
    std::vector<std::string> left;
    for (const std::string &name : EntriesOf(dir.path()))
        if (name != "public.key" && name != "private.key")
            left.push_back(name);
    return left;
}

} // namespace

TEST(Win32Files, ThePrivateKeyGrantsTheUserAloneInItsDacl)
{
    const std::string user = CurrentUser();
    ASSERT_FALSE(user.empty());
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a pair" : "a new pair");
        const TempDir dir;
        if (replacing) {
            WriteBytes(dir / "public.key", OldPublic);
            WriteBytes(dir / "private.key", OldPrivate);
        }
        const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
        ASSERT_TRUE(stored.Written()) << stored.reason;
        EXPECT_EQ(ReadBytes(dir / "private.key"), NewPrivate);
        const Dacl secret = DaclOf(dir / "private.key");
        ASSERT_TRUE(secret.read);
        bool userHasAll = false;
        for (const Ace &ace : secret.aces) {
            EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE) << Describe(secret);
            EXPECT_TRUE(ace.sid == user || (UnderWine() && ace.sid == LocalSystem)) << Describe(secret);
            userHasAll = userHasAll || (ace.sid == user && (ace.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        }
        EXPECT_TRUE(userHasAll) << Describe(secret);
        if (!UnderWine()) {
            EXPECT_TRUE(secret.isProtected) << Describe(secret);
            EXPECT_EQ(secret.aces.size(), 1u) << Describe(secret);
        }
        // The public key keeps what the directory gives, which lets others read it.
        const Dacl open = DaclOf(dir / "public.key");
        ASSERT_TRUE(open.read);
        EXPECT_TRUE(std::any_of(open.aces.begin(), open.aces.end(),
                                [&](const Ace &ace) { return ace.sid != user && ace.sid != LocalSystem; }))
            << Describe(open);
        EXPECT_EQ(LeftBehind(dir), std::vector<std::string>{});
    }
}

TEST(Win32Files, AFileAnotherProgramHoldsLeavesTheOldPairWhole)
{
    struct Case {
        const char *held;
        DWORD share;
        const char *sentence;
    };
    const Case cases[] = {
        // Read, but not replaceable: the public key was already in place and is put back.
        {"private.key", FILE_SHARE_READ, "another program (an editor, a virus scan) has it open and does not let it be replaced"},
        {"public.key", FILE_SHARE_READ, "another program (an editor, a virus scan) has it open and does not let it be replaced"},
        // Not even readable: refused before anything is written.
        {"private.key", 0, "another program has it open and lets no other read it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.held) + " shared as " + std::to_string(c.share));
        const TempDir dir;
        WriteBytes(dir / "public.key", OldPublic);
        WriteBytes(dir / "private.key", OldPrivate);
        {
            Helper holder("hold " + std::to_string(c.share) + " \"" + dir.spath(c.held) + "\"");
            ASSERT_EQ(holder.FirstLine(), "ready");
            const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
            EXPECT_EQ(stored.result, GenerateResult::NotGenerated);
            EXPECT_TRUE(Contains(stored.reason, c.sentence)) << stored.reason;
            EXPECT_TRUE(Contains(stored.reason, c.held)) << stored.reason;
            EXPECT_FALSE(Contains(stored.reason, "could not be put back")) << stored.reason;
        }
        EXPECT_EQ(ReadBytes(dir / "public.key"), OldPublic);
        EXPECT_EQ(ReadBytes(dir / "private.key"), OldPrivate);
        EXPECT_EQ(LeftBehind(dir), std::vector<std::string>{});
    }
}

TEST(Win32Files, ASecondProcessAtTheLockIsRefusedAtOnce)
{
    const TempDir dir;
    const std::string publicPath = dir.spath("public.key");
    const std::string privatePath = dir.spath("private.key");
    {
        Helper writer("lock \"" + publicPath + "\"");
        ASSERT_EQ(writer.FirstLine(), "ready");
        const StoreResult stored = StoreOther512(publicPath, privatePath);
        EXPECT_EQ(stored.result, GenerateResult::NotGenerated);
        EXPECT_EQ(stored.reason, "Another program is writing key files in " + base::DisplayPath(dir.path().string())
                                     + "; try again when it has finished");
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{".tarvelin.lock"});
    }
    // Its lock went with it, and so did the lock file.
    const StoreResult stored = StoreOther512(publicPath, privatePath);
    ASSERT_TRUE(stored.Written()) << stored.reason;
    EXPECT_EQ(ReadBytes(dir / "public.key"), NewPublic);
    EXPECT_EQ(LeftBehind(dir), std::vector<std::string>{});
}

TEST(Win32Files, LeftoversOfAKilledWriteGoButALiveWritersFileStays)
{
    const TempDir dir;
    // Our temporary names: one that nobody holds, as a killed run leaves it,
    // and one that a second process has open as a writer does.
    const std::string stale = ".tarvelin-stale000.tmp";
    const std::string live = ".tarvelin-live0000.tmp";
    const std::string foreign = ".tarvelin-notours.txt";
    for (const std::string &name : {stale, live, foreign})
        WriteBytes(dir / name, Bytes("left"));
    Helper writer("hold " + std::to_string(FILE_SHARE_READ | FILE_SHARE_DELETE) + " \"" + dir.spath(live) + "\"");
    ASSERT_EQ(writer.FirstLine(), "ready");
    const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
    ASSERT_TRUE(stored.Written()) << stored.reason;
    EXPECT_EQ(LeftBehind(dir), (std::vector<std::string>{live, foreign}));
}

// Whatever stands at the lock's name and is no lock file of ours is refused
// in one sentence that names it, and left as it is: never taken for another
// program at work, never deleted (a link's target least of all).
// Wine shows neither NTFS's symbolic links nor junctions, nor another
// account's file: those go through the same attribute and owner checks.
TEST(Win32Files, AnEntryAtTheLocksNameThatIsNoLockFileIsRefusedByNameAndKept)
{
    const KeyBlob thesis = Bytes("a thesis, three years of work");
    struct Case {
        const char *name;
        const char *why;
    };
    const Case cases[] = {
        {"a directory", "is a directory"},
        {"a read-only file", "is read-only"},
        {"a hard link to a file elsewhere", "has other names (hard links)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const TempDir elsewhere;
        const std::filesystem::path lock = dir / ".tarvelin.lock";
        WriteBytes(elsewhere / "thesis.docx", thesis);
        if (std::string(c.name) == "a directory")
            ASSERT_TRUE(::CreateDirectoryW(lock.c_str(), nullptr));
        else if (std::string(c.name) == "a read-only file") {
            WriteBytes(lock, Bytes(""));
            ASSERT_TRUE(::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY));
        } else
            ASSERT_TRUE(::CreateHardLinkW(lock.c_str(), (elsewhere / "thesis.docx").c_str(), nullptr))
                << "error " << ::GetLastError();

        const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
        EXPECT_EQ(stored.result, GenerateResult::NotGenerated);
        EXPECT_EQ(stored.reason, "Could not lock the key files' directory: " + base::DisplayPath(lock.string()) + " "
                                     + c.why + ", so it is not a lock file of this program; move it away, then try again");
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{".tarvelin.lock"});
        EXPECT_EQ(ReadBytes(elsewhere / "thesis.docx"), thesis);
        ::SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::RemoveDirectoryW(lock.c_str());
        ::DeleteFileW(lock.c_str());
    }
    // A lock file of ours that a killed run left behind is simply taken.
    const TempDir dir;
    WriteBytes(dir / ".tarvelin.lock", Bytes(""));
    const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
    ASSERT_TRUE(stored.Written()) << stored.reason;
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"private.key", "public.key"}));
}

// A new file's attributes for every key file written, new or replacing one:
// never hidden, so that Explorer shows the files the window names.
TEST(Win32Files, KeyFilesAreWrittenWithTheAttributesOfANewFile)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a pair" : "a new pair");
        const TempDir dir;
        if (replacing) {
            WriteBytes(dir / "public.key", OldPublic);
            WriteBytes(dir / "private.key", OldPrivate);
        }
        const StoreResult stored = StoreOther512(dir.spath("public.key"), dir.spath("private.key"));
        ASSERT_TRUE(stored.Written()) << stored.reason;
        for (const char *name : {"public.key", "private.key"}) {
            const DWORD attributes = ::GetFileAttributesW((dir / name).c_str());
            ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
            EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u)
                << name << ": " << attributes;
        }
    }
}
