#include "StandardStreams.h"

#include <cerrno>
#include "SystemHandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace files {

bool OpenClosedStandardStreams()
{
    // O_PATH holds the number without opening the file for anything: a read,
    // a write or a passphrase from it fails as on a closed descriptor, so
    // lost output is never taken for printed output.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: the ones below are open.
        const int opened = ::open("/dev/null", O_PATH);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

int StandardStreamNamed(std::string_view path)
{
    constexpr std::string_view names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd <= 2; ++fd) {
        if (path == names[fd])
            return fd;
        for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
            if (path.size() == folder.size() + 1 && path.starts_with(folder) && path.back() == '0' + fd)
                return fd;
        }
    }
    return -1;
}

bool NamesNullDevice(const std::string &path)
{
    // By the device itself, so that a link to it or a copy of its node counts too.
    struct stat named {}, null {};
    return ::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && ::stat("/dev/null", &null) == 0
           && named.st_rdev == null.st_rdev;
}

std::optional<keys::KeyBlob> ContentOnDescriptor(int fd, std::size_t limit)
{
    struct stat open {};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || open.st_size < 0
        || static_cast<std::uint64_t>(open.st_size) > limit)
        return std::nullopt;
    // The file itself opened anew for reading; the same file, or nothing.
    const Fd reader(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat read {};
    if (!reader || ::fstat(reader.get(), &read) != 0 || read.st_dev != open.st_dev || read.st_ino != open.st_ino)
        return std::nullopt;
    keys::KeyBlob content(limit + 1);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(reader.get(), content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done > limit)
        return std::nullopt; // grew past what a key can be
    content.resize(done);
    return content;
}

bool WithholdStandardStream(int fd, bool failing)
{
    // O_PATH: a write fails with EBADF, as OpenClosedStandardStreams's do.
    const Fd null(::open("/dev/null", (failing ? O_PATH : O_WRONLY) | O_CLOEXEC));
    return null && ::dup2(null.get(), fd) == fd;
}

} // namespace files
