/*
 * Gives the tests temporary directories, file modes, checks of the system they run on and a tiny
 * filesystem that can really run full, using POSIX and Linux calls. The classes tie clean-up to
 * scope, and their destructors ignore errors. SmallTmpfs mounts over its own TempDir, so it must
 * unmount before that directory is removed.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace testing_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path &parent)
{
    // mkdtemp replaces the six X characters in this buffer, so path_ can be set only after the
    // call.
    std::string pattern = (parent / "tarvelin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave directories without write permission behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

unsigned FileMode(const std::filesystem::path &file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + file.string());
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return st.st_mode & 07777;
}

std::filesystem::path TempRootOthersReach()
{
    const std::filesystem::path temp = std::filesystem::absolute(std::filesystem::temp_directory_path());
    // Climbs to the root, which is its own parent. With a temporary directory of /home/u/tmp and
    // /home/u at mode 0700, the second step finds no execute bit for others and the answer is
    // /tmp.
    for (std::filesystem::path folder = temp;; folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return "/tmp";
        if (folder == folder.parent_path())
            return temp;
    }
}

std::optional<std::string> OthersLockedOut()
{
    for (const char *folder : {"/", "/tmp"}) {
        struct stat st {};
        // A folder that cannot be examined is not counted as closed.
        if (::stat(folder, &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            return std::string("other users cannot enter ") + folder + " here, so nothing can be run or read as one";
    }
    return std::nullopt;
}

bool OnCi()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool HaveCommand(const std::string &command)
{
    // The closing quote is added in the command below. A quote inside the name ends the string, is
    // escaped and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return std::system(("command -v " + quoted + "' >/dev/null 2>&1").c_str()) == 0;
}

} // namespace testing_support

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support {

SmallTmpfs::SmallTmpfs(std::size_t pages)
{
    const std::string options = "size=" + std::to_string(pages * 4096) + ",mode=0755";
    // A refused mount is not an error here: mounted_ stays false, for the caller to check.
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    // Runs before dir_ is destroyed, since members go after this body. MNT_DETACH works even while
    // a file there is still open.
    if (mounted_)
        ::umount2(dir_.path().c_str(), MNT_DETACH);
}

// Call this only when mounted() is true, as the loop writes until the filesystem holding the
// directory is full.
void SmallTmpfs::FillLeaving(std::size_t pages)
{
    const auto filler = dir_.path() / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create filler");
    const std::string page(4096, 'x');
    off_t size = 0;
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        size += static_cast<off_t>(page.size());
    // With 10 pages written and 3 to leave, the file is cut to 7 pages, 28672 bytes. Asking for
    // more than was written empties it.
    const off_t keep = size - static_cast<off_t>(pages * 4096);
    const bool ok = ::ftruncate(fd, keep < 0 ? 0 : keep) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot shrink filler");
}

} // namespace testing_support
