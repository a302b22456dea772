/*
 * Runs the loading and replacing of key files against real files in temporary directories, and
 * checks the bytes, the error texts and what is left in the directory. LoadKeyFile has three
 * outcomes that the tests keep apart: bytes, an empty blob without a reason for a missing or empty
 * file, and an empty blob with a reason for one that exists but cannot be read. Writes go through
 * ReplaceOne and ReplaceAll. Since root passes permission checks, one test asks its question from
 * a child process that has become an ordinary user. The last test needs no files: it checks how
 * paths are shown in messages.
 */
#include "DisplayPath.h"
#include "FileReplacement.h"
#include "KeyFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;
using files::FileAccess;
using base::DisplayPath;
using pair::HasKey;
using pair::LoadKeyFile;

namespace {

TEST(KeyFiles, MissingAndEmptyFilesAreNoKey)
{
    TempDir dir;
    WriteBytes(dir / "empty.key", {});
    // A missing directory counts as a missing file, not as an error.
    for (const char *name : {"missing.key", "empty.key", "no-such-dir/public.key"}) {
        std::string unreadable;
        const KeyBlob blob = LoadKeyFile(dir.spath(name), &unreadable);
        EXPECT_TRUE(blob.empty()) << name;
        EXPECT_FALSE(HasKey(blob)) << name;
        EXPECT_TRUE(unreadable.empty()) << name << ": " << unreadable;
    }
}

TEST(KeyFiles, LoadsEveryByteAndSavesThemBackUnchanged)
{
    TempDir dir;
    // A NUL, a byte that is never valid UTF-8 and a newline: handling as text could cut or change
    // them.
    const KeyBlob odd{0x00, 0xFF, 0x0A};
    WriteBytes(dir / "odd.key", odd);
    const KeyBlob loaded = LoadKeyFile(dir.spath("odd.key"));
    EXPECT_EQ(loaded, odd);
    EXPECT_TRUE(HasKey(loaded));

    KeyBlob all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    WriteBytes(dir / "all.key", all);
    // Source and target are the same file: it is read whole before the replacement starts, and the
    // loaded blob lives until the call has returned.
    ASSERT_TRUE(ReplaceOne(dir.spath("all.key"), LoadKeyFile(dir.spath("all.key"))));
    EXPECT_EQ(ReadBytes(dir / "all.key"), all);
}

TEST(KeyFiles, SavingAnEmptyBlobTruncates)
{
    TempDir dir;
    WriteBytes(dir / "k", Bytes("previous content"));
    // Empty bytes are content like any other: the file stays, with length 0, and a new one is
    // created just the same.
    ASSERT_TRUE(ReplaceOne(dir.spath("k"), {}));
    EXPECT_EQ(std::filesystem::file_size(dir / "k"), 0u);
    ASSERT_TRUE(ReplaceOne(dir.spath("new"), {}));
    EXPECT_EQ(std::filesystem::file_size(dir / "new"), 0u);
}

TEST(KeyFiles, SavingIntoAMissingDirectoryFailsQuietly)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(ReplaceOne(dir.spath("nowhere/public.key"), Bytes("abc"), FileAccess::Usual, &error));
    EXPECT_TRUE(error.starts_with("Could not write the key file "));
    EXPECT_NE(error.find("nowhere/public.key"), std::string::npos) << error;
    // The missing parent directory must not be created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(KeyFiles, RelativePathsResolveAgainstTheCurrentDirectory)
{
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory still exists.
    const InDirectory cwd(dir.path());
    ASSERT_TRUE(ReplaceOne("public.key", Bytes("pub")));
    EXPECT_EQ(ReadBytes(dir / "public.key"), Bytes("pub"));
    WriteBytes(dir / "private.key", Bytes("prv"));
    EXPECT_EQ(LoadKeyFile("private.key"), Bytes("prv"));
}

TEST(KeyFiles, FilesThatExistButCannotBeReadAreNamedNotMissing)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "a-directory");
    // Nobody ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "a-fifo").c_str(), 0600), 0);
    // 1,048,577 bytes, one more than 1 MiB.
    WriteBytes(dir / "huge", KeyBlob((1 << 20) + 1, 7));
    // Reading /dev/null would give no bytes and so look like an empty key file; only the check of
    // the file's type tells them apart.
    const std::pair<std::string, const char *> cases[] = {
        {dir.spath("a-directory"), "not a regular file"},
        {dir.spath("a-fifo"), "not a regular file"}, // must not block either
        {"/dev/null", "not a regular file"},
        {dir.spath("huge"), "too large"},
    };
    for (const auto &[path, reason] : cases) {
        std::string unreadable;
        EXPECT_TRUE(LoadKeyFile(path, &unreadable).empty()) << path;
        EXPECT_NE(unreadable.find(reason), std::string::npos) << path << ": " << unreadable;
    }
}

// What LoadKeyFile says of `path`, asked by an ordinary user: this process, or
// as root (who reads files whatever their mode) a child that has become
// nobody; "bytes:N" when it read N bytes.
std::string LoadAsOrdinaryUser(const std::string &path)
{
    // A missing or empty file gives an empty answer, as both the blob and the reason are then
    // empty.
    const auto load = [&path] {
        std::string unreadable;
        const KeyBlob blob = LoadKeyFile(path, &unreadable);
        return blob.empty() ? unreadable : "bytes:" + std::to_string(blob.size());
    };
    if (::geteuid() != 0)
        return load();
    int answer[2];
    if (::pipe(answer) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        const uid_t nobody = 65534;
        // The order matters: groups and group id can be changed only while the process is still
        // root, so the user id goes last. Keeping root's supplementary groups could still open
        // files to the child.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        const std::string said = load();
        // A short write is reported by the exit status, so the parent never takes half an answer
        // for a whole one.
        const bool written = ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(answer[1]);
    std::string said;
    char chunk[256];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // Reading before waiting also keeps the child from blocking on a full pipe.
    for (ssize_t got; (got = ::read(answer[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    // A failed fork ends up here too: the pipe then has no writer and the loop above reads
    // nothing. The failure is returned as text, so the caller's check shows it.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child as nobody failed, status " + std::to_string(status);
    return said;
}

TEST(KeyFiles, UnreadablePermissionIsNamed)
{
    if (const auto reason = OthersLockedOut())
        GTEST_SKIP() << *reason;
    const TempDir dir(TempRootOthersReach());
    // The other user needs search permission on the directory, or the open file would be refused
    // as well.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteBytes(dir / "locked", Bytes("abc"));
    WriteBytes(dir / "open", Bytes("abc"));
    // Mode 0 shuts out the owner too, so the test also holds when it is not run as root and no
    // child is used.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0644), 0);
    // The same user reads a file it may read: the refusal below is the mode's.
    EXPECT_EQ(LoadAsOrdinaryUser(dir.spath("open")), "bytes:3");
    const std::string said = LoadAsOrdinaryUser(dir.spath("locked"));
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
}

TEST(KeyFiles, PrivateFilesAreOwnerOnlyWhateverTheyReplace)
{
    TempDir dir;
    // A fixed mask makes the usual mode predictable: 0666 without 022 is 0644. The checks up to
    // its restoring are EXPECT, not ASSERT, since an early return would leave the changed mask to
    // later tests.
    const mode_t previousMask = ::umask(022);
    WriteBytes(dir / "wide.key", Bytes("old"));
    std::filesystem::permissions(dir / "wide.key", std::filesystem::perms(0666));
    EXPECT_TRUE(ReplaceOne(dir.spath("wide.key"), Bytes("secret"), FileAccess::OwnerOnly));
    EXPECT_TRUE(ReplaceOne(dir.spath("fresh.key"), Bytes("secret"), FileAccess::OwnerOnly));
    EXPECT_TRUE(ReplaceOne(dir.spath("public.key"), Bytes("public"), FileAccess::Usual));
    ::umask(previousMask);
    // The 0666 of the old file must not pass to the one that replaces it.
    EXPECT_EQ(FileMode(dir / "wide.key"), 0600u);
    EXPECT_EQ(FileMode(dir / "fresh.key"), 0600u);
    EXPECT_EQ(FileMode(dir / "public.key"), 0644u);
    EXPECT_EQ(ReadBytes(dir / "wide.key"), Bytes("secret"));
}

TEST(KeyFiles, APairIsNotWrittenWhenOneTargetIsNotARegularFile)
{
    TempDir dir;
    WriteBytes(dir / "public.key", Bytes("old public"));
    // The unusable target is second in the list, so replacing files one by one would already have
    // changed the public key when it was found.
    std::filesystem::create_directory(dir / "private.key");
    WriteBytes(dir / "private.key" / "inside", Bytes("keep"));
    std::string error;
    EXPECT_FALSE(ReplaceAll({{dir.spath("public.key"), Bytes("new public"), FileAccess::Usual},
                               {dir.spath("private.key"), Bytes("new private"), FileAccess::OwnerOnly}},
                              &error));
    EXPECT_EQ(error, "Could not write the key file " + (dir / "private.key").string()
                                       + ": not a regular file");
    EXPECT_EQ(ReadBytes(dir / "public.key"), Bytes("old public"));
    EXPECT_EQ(ReadBytes(dir / "private.key" / "inside"), Bytes("keep"));
    // The old entries alone: no temporary file for either target.
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"private.key", "public.key"}));
}

TEST(DisplayPath, ShowsUtf8AndEscapesWhatWouldBreakOrReorderTheLine)
{
    // Left the raw path, right what is shown: each byte of a refused character becomes \x and two
    // hex digits, so the three bytes of the right-to-left override give three escapes, while the
    // text around them stays. The literal before "2J" is split because a hex escape in C++ would
    // take the 2 as a further digit.
    const std::pair<std::string, std::string> cases[] = {
        {"café/日本.key", "café/日本.key"},
        {"caf\xe9", "caf\\xe9"},                      // not UTF-8
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong '/'
        {"a\nb\x7f", "a\\x0ab\\x7f"},                 // C0 and DEL
        {"\x1b[31m", "\\x1b[31m"},                    // a terminal's escape
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},            // U+009B, CSI
        {"x\xe2\x80\xa8y", "x\\xe2\\x80\\xa8y"},      // line separator
        {"\xe2\x80\xae" "yek", "\\xe2\\x80\\xaeyek"}, // right-to-left override
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},          // left-to-right isolate
        {"\xc2\xa0", "\xc2\xa0"},                     // no-break space is text
    };
    for (const auto &[path, shown] : cases)
        EXPECT_EQ(DisplayPath(path), shown) << shown;
}

} // namespace
