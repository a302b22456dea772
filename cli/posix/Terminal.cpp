#include "Passin.h"

#include "ErrnoText.h"
#include "SystemHandles.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

namespace cli {

namespace {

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

// The suspend request held at the prompt, delivered with its default action.
// Unlike SIGSTOP, the kernel drops it in an orphaned process group (ssh -t,
// docker exec, a tmux window running the command), where no shell could ever
// continue the command: there the prompt goes on.
void SuspendAsAsked()
{
    struct sigaction before {};
    if (::sigaction(SIGTSTP, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
        return;
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    ::sigaction(SIGTSTP, &usual, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::raise(SIGTSTP);
    // Delivered here, while nothing else is unblocked; held again once continued.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(SIGTSTP, &before, nullptr);
}

} // namespace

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
            SuspendAsAsked();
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

} // namespace cli
