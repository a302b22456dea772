// Times a program's first painted frame from outside, for windows whose
// paint events cannot be hooked (a Win32 program under Wine): it watches the
// X server for top-level windows being mapped, follows each with the Damage
// extension, starts the program, and takes the last damage before QUIET_MS
// of quiet as the moment the window was fully drawn. Prints that moment on
// CLOCK_MONOTONIC in nanoseconds, as bench/FirstFrame.h does, then kills the
// program.
//   x11_first_frame QUIET_MS PROGRAM [ARGUMENT...]
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The started program, killed when the measurement ends however it ends.
class Child {
public:
    explicit Child(char **argv) : pid_(fork())
    {
        if (pid_ == 0) {
            // Not our standard output: what the program leaves running (Wine's
            // services) would hold it open after the measurement.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDOUT_FILENO);
            execvp(argv[0], argv);
            _exit(127);
        }
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    bool Started() const { return pid_ > 0; }
    bool Exited()
    {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }

private:
    pid_t pid_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11_first_frame QUIET_MS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const long long quietNs = std::atoll(argv[1]) * 1000000LL;
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x11_first_frame: cannot open the display\n");
        return 1;
    }
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display.get(), &damageEvent, &damageError)) {
        std::fprintf(stderr, "x11_first_frame: the X server has no Damage extension\n");
        return 1;
    }
    // A window destroyed while it is followed is no failure of the measurement.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const Window root = DefaultRootWindow(display.get());
    XSelectInput(display.get(), root, SubstructureNotifyMask);
    XSync(display.get(), False);

    const long long start = NowNs();
    Child child(argv + 2);
    if (!child.Started()) {
        std::fprintf(stderr, "x11_first_frame: cannot start %s\n", argv[2]);
        return 1;
    }
    long long lastDamage = -1;
    const int fd = ConnectionNumber(display.get());
    for (;;) {
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            // Each mapped window and those mapped inside it, where a toolkit
            // may draw into a child window of its own.
            if (event.type == MapNotify && event.xmap.event != event.xmap.window && !event.xmap.override_redirect) {
                XSelectInput(display.get(), event.xmap.window, SubstructureNotifyMask);
                XDamageCreate(display.get(), event.xmap.window, XDamageReportNonEmpty);
            } else if (event.type == damageEvent + XDamageNotify) {
                const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
                XDamageSubtract(display.get(), damage.damage, None, None);
                lastDamage = NowNs();
            }
        }
        const long long now = NowNs();
        if (lastDamage >= 0 && now - lastDamage >= quietNs)
            break;
        if (now - start > 60000000000LL || (lastDamage < 0 && child.Exited())) {
            std::fprintf(stderr, "x11_first_frame: %s drew no window\n", argv[2]);
            return 1;
        }
        pollfd wait{fd, POLLIN, 0};
        poll(&wait, 1, 10);
    }
    std::printf("painted %lld\n", lastDamage);
    std::fflush(stdout);
    return 0;
}
