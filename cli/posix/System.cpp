#include "System.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace cli {

ProcessSetup::ProcessSetup()
{
    // A file-size limit fails a write with EFBIG and a sentence, not a silent kill;
    // a closed pipe ends the program quietly, as it does any filter.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
}

ProcessSetup::~ProcessSetup() = default;

bool CommandWords(int argc, char **argv, std::vector<std::string> &words, std::string &)
{
    // Bytes as the kernel gave them: a file name need not be UTF-8.
    words.assign(argv, argv + argc);
    return true;
}

InputDescriptor::InputDescriptor(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(true)
{
}

InputDescriptor::~InputDescriptor()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

long InputDescriptor::Read(void *buffer, std::size_t size) const
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

VariableRead ReadVariable(const std::string &name, keys::SecretString &value)
{
    const char *found = std::getenv(name.c_str());
    if (!found)
        return VariableRead::Unset;
    value = found;
    return VariableRead::Value;
}

std::optional<std::string> DescriptorSourcesRefused(const std::string &) { return std::nullopt; }

} // namespace cli
