#pragma once

#include "KeyBlob.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    // Under `parent` rather than the temporary directory.
    explicit TempDir(const std::filesystem::path &parent);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
    std::string spath(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Makes `dir` the current directory for the scope.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path &dir);
    ~InDirectory();
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

private:
    std::filesystem::path previous_;
};

void WriteBytes(const std::filesystem::path &file, const keys::KeyBlob &bytes);
keys::KeyBlob ReadBytes(const std::filesystem::path &file);
keys::KeyBlob Bytes(const std::string &text);
unsigned FileMode(const std::filesystem::path &file);
// 0600, as a private key is kept: no warning that others can read it.
void MakeOwnerOnly(const std::filesystem::path &file);
// Names in `dir` other than the ones given: what a failed write left behind.
std::vector<std::string> EntriesOf(const std::filesystem::path &dir);
// A file under tests/fixtures, such as "rsa16384/private.key".
std::filesystem::path FixturePath(const std::string &name);
// Its bytes.
keys::KeyBlob Fixture(const std::string &name);

bool Contains(const std::string &text, const std::string &part);
// `blob` with the little-endian word at `at` set to `value`: a blob header's
// field (magic at 8, bit length at 12, public exponent at 16).
keys::KeyBlob WithWord(keys::KeyBlob blob, std::size_t at, std::uint32_t value);
// `blob` with one bit (0x04) changed in each of the bytes at `bytes`.
keys::KeyBlob Flipped(keys::KeyBlob blob, std::initializer_list<std::size_t> bytes);

// Where another user can reach a directory we make: the temporary directory
// when every folder above it lets others through, otherwise /tmp.
std::filesystem::path TempRootOthersReach();
// Why no other user can reach anything on this system, or nothing: a root
// directory closed to others (a chroot made in a mktemp -d folder), which no
// install mends.
std::optional<std::string> OthersLockedOut();

// True on CI (CI=true), where scripts/install-deps test has installed every
// tool a test uses, so that a missing one is a failure there, not a skip.
bool OnCi();
// True when `command` is found on PATH.
bool HaveCommand(const std::string &command);

} // namespace testing_support

// A test that needs the command `tool` (from the Debian package `package`)
// fails without it on CI, naming it, and elsewhere reports itself skipped.
#define REQUIRE_COMMAND(tool, package)                                                                   \
    do {                                                                                                 \
        if (!testing_support::HaveCommand(tool)) {                                                       \
            if (testing_support::OnCi())                                                                 \
                FAIL() << (tool) << " is not installed (" << (package) << "; scripts/install-deps test)"; \
            GTEST_SKIP() << (tool) << " is not installed (" << (package) << ")";                         \
        }                                                                                                \
    } while (false)

namespace testing_support {

// A tmpfs of a few pages mounted over a fresh directory, for real "No space
// left on device" failures. Needs the right to mount; `mounted()` says if it worked.
class SmallTmpfs {
public:
    explicit SmallTmpfs(std::size_t pages);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path &path() const { return dir_.path(); }
    // Fills the filesystem, then frees `pages` pages again.
    void FillLeaving(std::size_t pages);

private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace testing_support
