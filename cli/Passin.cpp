#include "Passin.h"

#include "CliSupport.h"
#include "ErrnoText.h"
#include "FileDescriptor.h"
#include "StandardStreams.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace cli {

namespace {

// Reads up to the first '\n' a byte at a time, so that a descriptor shared
// with other input loses nothing after the line. As OpenSSL's -passin, the
// passphrase ends at a NUL: the rest of the line is read and not used.
bool ReadLine(int fd, const std::string &what, Passphrase &passphrase, std::string &error)
{
    std::size_t lineLength = 0;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read the passphrase from " + what + ": " + files::ErrnoText(errno);
            return false;
        }
        if (got == 0 || c == '\n')
            return true;
        if (lineLength++ == MaxPassphrase) {
            error = "the passphrase in " + what + " is longer than " + std::to_string(MaxPassphrase) + " bytes";
            return false;
        }
        ended = ended || c == '\0';
        if (!ended)
            passphrase.text.push_back(c);
    }
}

struct Source {
    std::string form; // file, env, fd, pass, or what else was given
    std::string rest;
    bool named = false; // a ':' was there
};

Source SplitSource(const std::string &source)
{
    const std::size_t colon = source.find(':');
    return {source.substr(0, colon), colon == std::string::npos ? std::string() : source.substr(colon + 1),
            colon != std::string::npos};
}

// The descriptor fd:N names; nothing when N is not a descriptor number.
std::optional<int> DescriptorNumber(const std::string &rest)
{
    int fd = -1;
    const auto [end, problem] = std::from_chars(rest.data(), rest.data() + rest.size(), fd);
    if (problem != std::errc() || end != rest.data() + rest.size() || fd < 0)
        return std::nullopt;
    return fd;
}

bool FileIsStandardInput(const std::string &rest) { return files::StandardStreamNamed(rest) == STDIN_FILENO; }

// The signals that end or suspend a command at the prompt, held while it
// asks so that they arrive as events to answer rather than as a handler
// interrupting OpenSSL or the terminal in an unknown state.
class HeldSignals {
public:
    HeldSignals()
    {
        sigemptyset(&held_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            sigaddset(&held_, signal);
        blocked_ = pthread_sigmask(SIG_BLOCK, &held_, &before_) == 0;
        if (blocked_)
            fd_ = files::Fd(::signalfd(-1, &held_, SFD_CLOEXEC));
    }
    ~HeldSignals()
    {
        // One that came as well is delivered now, with its usual effect.
        if (blocked_)
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    int fd() const { return fd_.get(); }

    // The signal that arrived; 0 when none could be read.
    int Take() const
    {
        signalfd_siginfo info{};
        ssize_t got = -1;
        do
            got = ::read(fd_.get(), &info, sizeof info);
        while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
    bool blocked_ = false;
    files::Fd fd_;
};

// The terminal without echo while this lasts; as it was on every way out.
class EchoOff {
public:
    explicit EchoOff(int tty) : tty_(tty)
    {
        saved_ = ::tcgetattr(tty_, &before_) == 0;
        if (!saved_)
            return;
        termios quiet = before_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ECHONL;
        saved_ = ::tcsetattr(tty_, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() { Restore(); }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool Off() const { return saved_; }
    void Restore()
    {
        if (saved_)
            ::tcsetattr(tty_, TCSANOW, &before_);
        saved_ = false;
    }

private:
    int tty_;
    termios before_{};
    bool saved_ = false;
};

void Say(int tty, const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(tty, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        at += static_cast<std::size_t>(put);
    }
}

enum class LineRead { Line, Signal, Ended, Failed };

// One line typed at the terminal, or the signal that came first.
LineRead ReadTypedLine(int tty, const HeldSignals &signals, Passphrase &passphrase, bool &tooLong, int &signal,
                       std::string &error)
{
    std::array<char, 256> buffer{};
    std::size_t lineLength = 0;
    for (;;) {
        std::array<pollfd, 2> events{{{tty, POLLIN, 0}, {signals.fd(), POLLIN, 0}}};
        if (::poll(events.data(), events.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("cannot wait for the terminal: ") + files::ErrnoText(errno);
            return LineRead::Failed;
        }
        if (events[1].revents & POLLIN) {
            signal = signals.Take();
            if (signal != 0)
                return LineRead::Signal;
        }
        if (!(events[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = ::read(tty, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            error = std::string("cannot read the terminal: ") + files::ErrnoText(errno);
            return LineRead::Failed;
        }
        if (got == 0)
            return LineRead::Ended;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        const std::size_t newline = piece.find('\n');
        const std::string_view typed = piece.substr(0, newline);
        lineLength += typed.size();
        tooLong = tooLong || lineLength > MaxPassphrase;
        if (!tooLong)
            passphrase.text.append(typed);
        OPENSSL_cleanse(buffer.data(), buffer.size());
        if (newline != std::string_view::npos)
            return LineRead::Line;
    }
}

} // namespace

bool PassinReadsStandardInput(const std::string &source)
{
    const Source parts = SplitSource(source);
    return (parts.form == "fd" && DescriptorNumber(parts.rest) == STDIN_FILENO)
           || (parts.form == "file" && FileIsStandardInput(parts.rest));
}


bool ReadPassphrase(const std::string &source, Passphrase &passphrase, std::string &error)
{
    const auto [form, rest, named] = SplitSource(source);
    if (form == "pass")
        throw UsageProblem{"--passin pass: would show the passphrase to every user of this machine; "
                           "use env:VAR, file:PATH or fd:N"};
    if (!named || rest.empty() || (form != "file" && form != "env" && form != "fd"))
        throw UsageProblem{"--passin must be file:PATH, env:VAR or fd:N"};
    if (form == "env") {
        const char *value = std::getenv(rest.c_str());
        if (!value) {
            error = "the environment variable " + base::DisplayPath(rest) + " named by --passin is not set";
            return false;
        }
        // The limit of the other sources: OpenSSL's callbacks would cut a longer one.
        if (std::strlen(value) > MaxPassphrase) {
            error = "the passphrase in the environment variable " + base::DisplayPath(rest) + " is longer than "
                    + std::to_string(MaxPassphrase) + " bytes";
            return false;
        }
        passphrase.text = value;
        return true;
    }
    if (form == "fd") {
        const std::optional<int> fd = DescriptorNumber(rest);
        if (!fd)
            throw UsageProblem{"--passin fd:N needs a descriptor number, not '" + base::DisplayPath(rest) + "'"};
        return ReadLine(*fd, "descriptor " + rest, passphrase, error);
    }
    if (FileIsStandardInput(rest))
        return ReadLine(STDIN_FILENO, "standard input", passphrase, error);
    const files::Fd file(::open(rest.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = "cannot open the passphrase file " + base::DisplayPath(rest) + ": " + files::ErrnoText(errno);
        return false;
    }
    return ReadLine(file.get(), base::DisplayPath(rest), passphrase, error);
}

TerminalAnswer PassphraseFromTerminal(const std::string &prompt, Passphrase &passphrase)
{
    // A key's passphrase comes from a person: from the terminal itself, never
    // from standard input standing in for it.
    const files::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty)
        return {TerminalOutcome::NoTerminal, 0, {}};
    const HeldSignals signals;
    if (signals.fd() < 0)
        return {TerminalOutcome::Failed, 0, std::string("cannot watch for signals: ") + files::ErrnoText(errno)};
    for (;;) {
        passphrase.text.clear();
        EchoOff echo(tty.get());
        if (!echo.Off())
            return {TerminalOutcome::Failed, 0,
                    std::string("cannot turn off the terminal's echo: ") + files::ErrnoText(errno)};
        Say(tty.get(), prompt);
        bool tooLong = false;
        int signal = 0;
        std::string error;
        const LineRead read = ReadTypedLine(tty.get(), signals, passphrase, tooLong, signal, error);
        echo.Restore();
        switch (read) {
        case LineRead::Line:
            if (tooLong)
                return {TerminalOutcome::Failed, 0,
                        "the passphrase typed is longer than " + std::to_string(MaxPassphrase) + " bytes"};
            return {TerminalOutcome::Typed, 0, {}};
        case LineRead::Signal:
            passphrase.text.clear();
            Say(tty.get(), "\n");
            if (signal != SIGTSTP)
                return {TerminalOutcome::Interrupted, signal, {}};
            // Suspended as the rest of the job is, and asked again after fg.
            ::raise(SIGSTOP);
            continue;
        case LineRead::Ended:
            passphrase.text.clear();
            Say(tty.get(), "\n");
            return {TerminalOutcome::Failed, 0, "no passphrase was typed (the terminal's input ended)"};
        case LineRead::Failed:
            passphrase.text.clear();
            return {TerminalOutcome::Failed, 0, error};
        }
    }
}

void EndBySignal(int signal)
{
    // As the signal would have ended it, had it not been held at the prompt.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

bool KeyPassphrase::Open(const std::string &source, std::string &error)
{
    if (source.empty())
        return true;
    given_ = ReadPassphrase(source, passphrase_, error);
    return given_;
}

keys::PassphraseSource KeyPassphrase::SourceFor(const std::string &keyName)
{
    return [this, keyName]() -> std::optional<keys::SecretString> {
        if (!given_) {
            answer_ = PassphraseFromTerminal("Passphrase for " + keyName + ": ", passphrase_);
            if (answer_.outcome != TerminalOutcome::Typed)
                return std::nullopt;
        }
        return passphrase_.text;
    };
}

std::optional<std::string> KeyPassphrase::AfterRead()
{
    // A prompt that ended without a passphrase is never taken for an empty one.
    if (answer_.outcome == TerminalOutcome::Interrupted) {
        Fail("interrupted; nothing was written");
        EndBySignal(answer_.signal);
    }
    if (answer_.outcome == TerminalOutcome::Failed)
        return answer_.problem;
    return std::nullopt;
}

} // namespace cli
