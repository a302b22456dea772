#pragma once

// Key files on a file system that keeps no file modes: a real exFAT image,
// mounted through a loop device with exfat-fuse, as a USB stick is.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// An exFAT image of its own under `work`, mounted with the given options.
class ExfatMount {
public:
    ExfatMount(const TempDir &work, const std::string &options);
    ~ExfatMount();
    ExfatMount(const ExfatMount &) = delete;
    ExfatMount &operator=(const ExfatMount &) = delete;

    void Unmount();
    bool mounted() const { return mounted_; }
    const std::string &problem() const { return problem_; }
    std::filesystem::path operator/(const std::string &name) const { return mount_ / name; }
    const std::filesystem::path &path() const { return mount_; }
    keys::KeyBlob Image() const { return ReadBytes(image_); }

private:
    std::filesystem::path image_;
    std::filesystem::path mount_;
    std::string device_;
    bool mounted_ = false;
    std::string problem_;
};

// Why this machine cannot mount a FUSE file system over a loop device at
// all, or nothing.
std::optional<std::string> CannotMount();

} // namespace testing_support

// Root, FUSE and a loop device are what no install gives; the tools are
// installed by the test setup, so on CI their absence is a failure.
#define REQUIRE_EXFAT()                                                                                                \
    do {                                                                                                               \
        if (const auto reason = testing_support::CannotMount())                                                        \
            GTEST_SKIP() << *reason;                                                                                   \
        REQUIRE_COMMAND("mkfs.exfat", "exfatprogs");                                                                   \
        REQUIRE_COMMAND("mount.exfat-fuse", "exfat-fuse");                                                             \
        REQUIRE_COMMAND("losetup", "mount");                                                                           \
    } while (false)
