#pragma once

// What tarvelin-cli needs from the system it runs on: its words, its standard
// streams, files read by name and the terminal's prompt (Passin.h). Each
// system's side lives in its own folder.

#include "SecretMemory.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The standard streams' numbers, the same in every C runtime.
inline constexpr int StandardInputFd = 0;
inline constexpr int StandardOutputFd = 1;
inline constexpr int StandardErrorFd = 2;

// The process made ready for the commands and put back as it was when this
// goes: what a signal does, how the standard streams carry bytes, the
// console's character set.
class ProcessSetup {
public:
    ProcessSetup();
    ~ProcessSetup();
    ProcessSetup(const ProcessSetup &) = delete;
    ProcessSetup &operator=(const ProcessSetup &) = delete;

private:
    unsigned restore_ = 0; // what the system's side puts back, if anything
};

// How a command ends on Windows when Ctrl+C ended its prompt: thrown by
// EndBySignal and caught in main, so that every destructor runs on the way
// out (ProcessSetup's puts the console's code page back, which ExitProcess
// would not) before the process ends with `status`, as Ctrl+C ends it.
struct EndedByInterrupt {
    int status;
};

// The words of the command line, the program's own first, as bytes for
// CLI11 and the file layer: as given where they are bytes already, turned
// into UTF-8 where the system hands out UTF-16. False with `error` when a
// word has no UTF-8 form.
bool CommandWords(int argc, char **argv, std::vector<std::string> &words, std::string &error);

// A descriptor that data is read from: a file opened by name and closed when
// this goes, or one borrowed (standard input, fd:N).
class InputDescriptor {
public:
    // Opens `path` for reading; check opened(), errno says why not.
    explicit InputDescriptor(const std::string &path);
    // Borrows `fd`.
    static InputDescriptor Borrowed(int fd)
    {
        InputDescriptor borrowed;
        borrowed.fd_ = fd;
        return borrowed;
    }
    ~InputDescriptor();
    InputDescriptor(InputDescriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false))
    {
    }
    InputDescriptor &operator=(InputDescriptor &&) = delete;
    InputDescriptor(const InputDescriptor &) = delete;
    InputDescriptor &operator=(const InputDescriptor &) = delete;

    bool opened() const { return fd_ >= 0; }
    // Up to `size` bytes: their number, 0 at the end, -1 with errno set.
    long Read(void *buffer, std::size_t size) const;

private:
    InputDescriptor() = default;
    int fd_ = -1;
    bool owned_ = false;
};

// What an environment variable read by name (--passin env:VAR) came to.
enum class VariableRead {
    Value,  // in `value`, as UTF-8
    Unset,
    NotText, // Windows: not valid UTF-16 (an unpaired surrogate), so no UTF-8 form
};

// The environment variable `name` (UTF-8): its bytes where the environment
// is bytes, its UTF-16 turned into UTF-8 where the system keeps it so, never
// through a code page that loses letters.
VariableRead ReadVariable(const std::string &name, keys::SecretString &value);

// Why a passphrase cannot come from a descriptor number (`option` fd:N, as
// --passin or --passout gives it) on this system, or nothing when it can.
std::optional<std::string> DescriptorSourcesRefused(const std::string &option);

} // namespace cli
