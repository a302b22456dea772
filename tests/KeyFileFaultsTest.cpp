// Writes that fail for reasons outside the process: a full disk, a file-size
// limit. The old files must survive byte for byte, with nothing left behind.
#include "FileReplacement.h"
#include "KeyFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keys;
using namespace testing_support;
using files::FileAccess;
using pair::HasKey;
using pair::LoadKeyFile;

namespace {

// 20 bytes of header and 256 of modulus make 276. The content is plain filler, as the file layer
// does not need a sound key.
const KeyBlob NewPublic(276, 0x11);   // a 2048-bit public blob's size
// 20 of header, 256 of modulus, five CRT parts of 128 and a private exponent of 256 make 1172.
const KeyBlob NewPrivate(1172, 0x22); // and its private blob's

TEST(KeyFileFaults, FullDiskKeepsTheOldPairAndNoTemporaryFile)
{
    SmallTmpfs fs(8);
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteBytes(fs.path() / "public.key", Bytes("old public"));
    WriteBytes(fs.path() / "private.key", Bytes("old private"));
    // Room for the private temporary file and the old one's copy, which are
    // written first, not for the public one.
    fs.FillLeaving(2);

    std::string error;
    EXPECT_FALSE(ReplaceAll({{(fs.path() / "public.key").string(), NewPublic,
                                FileAccess::Usual},
                               {(fs.path() / "private.key").string(), NewPrivate,
                                FileAccess::OwnerOnly}},
                              &error));
    // The error names the public file, so the private one's temporary file had already been
    // written and must have been removed again for the listing below to hold.
    EXPECT_TRUE(error.ends_with("public.key: No space left on device")) << error;
    EXPECT_EQ(ReadBytes(fs.path() / "public.key"), Bytes("old public"));
    EXPECT_EQ(ReadBytes(fs.path() / "private.key"), Bytes("old private"));
    EXPECT_EQ(EntriesOf(fs.path()), (std::vector<std::string>{".filler", "private.key", "public.key"}));
}

TEST(KeyFileFaults, FullDiskOnASingleFileKeepsItsOldContent)
{
    SmallTmpfs fs(4);
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteBytes(fs.path() / "private.key", Bytes("old private"));
    // No room at all, so the very first write of new content fails.
    fs.FillLeaving(0);
    EXPECT_FALSE(ReplaceOne((fs.path() / "private.key").string(), NewPrivate,
                             FileAccess::OwnerOnly));
    EXPECT_EQ(ReadBytes(fs.path() / "private.key"), Bytes("old private"));
    EXPECT_EQ(EntriesOf(fs.path()), (std::vector<std::string>{".filler", "private.key"}));
}

TEST(KeyFileFaults, FileSizeLimitKeepsTheOldPair)
{
    TempDir dir;
    WriteBytes(dir / "public.key", Bytes("old public"));
    const std::string publicPath = dir.spath("public.key");
    const std::string privatePath = dir.spath("private.key");

    // The size limit and the signal setting hold for a whole process, so a child takes them on and
    // the test runner stays free of both.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write fail with "File too
        // large", which the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Between the two sizes: the 276 public bytes fit, the 1172 private ones do not, so the
        // error has to name private.key.
        const rlimit limit{500, 500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = ReplaceAll({{publicPath, NewPublic, FileAccess::Usual},
                                         {privatePath, NewPrivate, FileAccess::OwnerOnly}},
                                        &error);
        ::_exit(saved ? 0 : error.ends_with("private.key: File too large") ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "0: reported success; 4: wrong error text";
    EXPECT_EQ(ReadBytes(dir / "public.key"), Bytes("old public"));
    // There was no private.key before, so none may appear, in part or whole.
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"public.key"});
}

} // namespace
