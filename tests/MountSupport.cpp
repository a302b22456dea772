#include "MountSupport.h"

#include <fstream>
#include <unistd.h>

namespace testing_support {

ExfatMount::ExfatMount(const TempDir &work, const std::string &options)
    : image_(work / "exfat.img"), mount_(work / "stick")
{
    std::filesystem::create_directory(mount_);
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, 8 << 20);
    const CliRun loop = Shell(work.path(), "losetup --find --show " + Quoted(image_.string()));
    if (loop.status != 0) {
        problem_ = "no loop device: " + loop.err;
        return;
    }
    device_ = loop.out.substr(0, loop.out.find('\n'));
    const std::string mountOptions = options.empty() ? std::string() : " -o " + options;
    const CliRun made = Shell(work.path(), "mkfs.exfat " + device_ + " >/dev/null && mount.exfat-fuse" + mountOptions
                                               + " " + device_ + " " + Quoted(mount_.string()));
    mounted_ = made.status == 0;
    if (!mounted_)
        problem_ = "exfat-fuse did not mount the image: " + made.err;
}

ExfatMount::~ExfatMount()
{
    Unmount();
    if (!device_.empty())
        Shell("/", "losetup -d " + device_);
}

void ExfatMount::Unmount()
{
    if (mounted_)
        Shell("/", "umount " + Quoted(mount_.string()));
    mounted_ = false;
}

std::optional<std::string> CannotMount()
{
    if (::geteuid() != 0)
        return "mounting an exFAT image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no FUSE in this kernel (/dev/fuse)";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no loop devices here (/dev/loop-control)";
    return std::nullopt;
}

} // namespace testing_support
