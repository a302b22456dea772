#include "DisplayCheck.h"

#include "DisplayPath.h"
#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

const char *Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A value from the environment or the command line, one short line whatever
// it holds.
std::string Shown(std::string_view value, std::size_t most = 60)
{
    if (value.size() <= most)
        return base::DisplayPath(value);
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return base::DisplayPath(value.substr(0, cut)) + "…";
}

std::string Setting(const char *variable, const char *value)
{
    return std::string(variable) + "=" + Shown(value ? value : "");
}

std::vector<std::string> Split(const std::string &list, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(separator, start), list.size());
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

using XConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// xcb_connect also does the handshake, so a socket that is there but dead
// counts as gone, as it would for Qt; so does a screen the server lacks.
XConnection X11Connection(const char *display)
{
    int screen = 0;
    XConnection connection(xcb_connect(display, &screen), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0 || screen >= xcb_setup_roots_length(xcb_get_setup(connection.get())))
        connection.reset();
    return connection;
}

// The first connection that works is kept, unless the server has no room
// beside it for Qt's own.
bool X11Reachable(const char *display, DisplayProbe &probe)
{
    XConnection connection = X11Connection(display);
    if (!connection)
        return false;
    if (!probe.x11 && X11Connection(display))
        probe.x11 = std::move(connection);
    return true;
}

// libwayland takes over a socket handed down in WAYLAND_SOCKET, unsets the
// variable and connects to nothing else: it is looked at, never used.
bool HandedDownSocket(std::string_view number)
{
    int fd = -1;
    const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), fd);
    struct stat status {};
    return problem == std::errc() && end == number.data() + number.size() && fd >= 0 && ::fstat(fd, &status) == 0
           && S_ISSOCK(status.st_mode);
}

bool WaylandReachable(const char *display)
{
    if (const char *socket = std::getenv("WAYLAND_SOCKET"))
        return HandedDownSocket(socket);
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> connection(wl_display_connect(display),
                                                                                  &wl_display_disconnect);
    return connection != nullptr;
}

// What the Wayland platform connects to, as "VARIABLE=value".
std::string WaylandSetting()
{
    if (const char *socket = std::getenv("WAYLAND_SOCKET"))
        return Setting("WAYLAND_SOCKET", socket);
    // libwayland's own default when the variable is unset.
    const char *wayland = Variable("WAYLAND_DISPLAY");
    return Setting("WAYLAND_DISPLAY", wayland ? wayland : "wayland-0");
}

// What the display libraries print on standard error while the check runs
// (libxcb's "Authorization required", libwayland's "XDG_RUNTIME_DIR is
// invalid"): kept for the check's own line instead of shown raw beside it.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        read_ = files::Fd(ends[0]);
        const files::Fd write(ends[1]);
        saved_ = files::Fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!saved_ || ::dup2(write.get(), STDERR_FILENO) < 0)
            saved_ = files::Fd();
    }
    ~StandardErrorCapture() { Finish(); }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // Gives standard error back; the first line printed meanwhile.
    std::string Finish()
    {
        if (!saved_)
            return {};
        std::fflush(stderr);
        ::dup2(saved_.get(), STDERR_FILENO);
        saved_ = files::Fd();
        std::string text(4096, '\0');
        const ssize_t got = ::read(read_.get(), text.data(), text.size());
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::size_t start = std::min(text.find_first_not_of("\n"), text.size());
        return text.substr(start, text.find('\n', start) - start);
    }

private:
    files::Fd read_;
    files::Fd saved_;
};

// Where Qt takes its platform from: the last -platform on the command line,
// else QT_QPA_PLATFORM; and its X display: the last -display, else DISPLAY.
struct PlatformSetting {
    std::string list;
    int argument = 0; // argv index of the -platform value; 0 for the variable
    const char *x11 = nullptr;
    bool x11Argument = false;
};

PlatformSetting ReadPlatformSetting(int argc, char **argv)
{
    PlatformSetting setting{Variable("QT_QPA_PLATFORM") ? Variable("QT_QPA_PLATFORM") : "", 0, Variable("DISPLAY")};
    const auto named = [](const char *argument, const char *option) {
        return std::strcmp(argument, option) == 0 || (argument[0] == '-' && std::strcmp(argument + 1, option) == 0);
    };
    for (int i = 1; i + 1 < argc; ++i) {
        if (named(argv[i], "-platform")) {
            setting.list = argv[++i];
            setting.argument = i;
        } else if (named(argv[i], "-display")) {
            setting.x11 = argv[++i];
            setting.x11Argument = true;
        }
    }
    return setting;
}

std::string X11Setting(const PlatformSetting &setting)
{
    return setting.x11Argument ? "-display " + Shown(setting.x11) : Setting("DISPLAY", setting.x11);
}

enum class Reach { Connects, Fails, QtDecides };

struct Attempt {
    Reach reach = Reach::QtDecides;
    std::string display; // what the platform connects to, as "VARIABLE=value"
    bool unset = false;  // X11 with no display named at all
};

// Whether one entry of the platform list can start: Qt takes the first
// non-empty part before a ':' as the name, without regard to case.
Attempt TryPlatform(const std::string &entry, const PlatformSetting &setting, DisplayProbe &probe)
{
    const std::vector<std::string> parts = Split(entry, ':');
    std::string name = parts.empty() ? std::string() : parts.front();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "xcb") {
        const char *x11 = setting.x11;
        return {x11 && X11Reachable(x11, probe) ? Reach::Connects : Reach::Fails, X11Setting(setting), !x11};
    }
    if (name.starts_with("wayland"))
        return {WaylandReachable(Variable("WAYLAND_DISPLAY")) ? Reach::Connects : Reach::Fails, WaylandSetting(), false};
    return {}; // offscreen, vnc, ...: Qt's own business
}

// Qt tries the platforms of a ';'-separated list in turn. The entries that
// cannot connect are dropped from the front of the list, so Qt starts on the
// first that can without a warning for each.
std::optional<std::string> NamedPlatformProblem(const PlatformSetting &setting, char **argv, DisplayProbe &probe)
{
    const std::vector<std::string> entries = Split(setting.list, ';');
    std::vector<std::string> tried;
    Attempt attempt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        attempt = TryPlatform(entries[i], setting, probe);
        if (attempt.reach == Reach::Fails) {
            tried.push_back(Shown(entries[i]) + " (" + (attempt.unset ? "no X display named" : attempt.display) + ")");
            continue;
        }
        if (i > 0) {
            for (std::size_t rest = i; rest < entries.size(); ++rest)
                probe.platform += (rest > i ? ";" : "") + entries[rest];
            if (setting.argument > 0)
                argv[setting.argument] = probe.platform.data();
            else
                setenv("QT_QPA_PLATFORM", probe.platform.c_str(), 1);
        }
        return std::nullopt;
    }
    if (entries.size() == 1) {
        if (attempt.unset)
            return "tarvelin: no X display found; set DISPLAY, or QT_QPA_PLATFORM=wayland with WAYLAND_DISPLAY";
        return "tarvelin: cannot connect to the display named by " + attempt.display;
    }
    constexpr std::size_t named = 4;
    std::string line = "tarvelin: none of the platforms "
                       + (setting.argument > 0 ? "-platform " + Shown(setting.list)
                                               : Setting("QT_QPA_PLATFORM", setting.list.c_str()))
                       + " lists can connect: ";
    for (std::size_t i = 0; i < std::min(named, tried.size()); ++i)
        line += (i > 0 ? ", " : "") + tried[i];
    if (tried.size() > named)
        line += " and " + std::to_string(tried.size() - named) + " more";
    return line;
}

std::optional<std::string> CheckDisplay(int argc, char **argv, DisplayProbe &probe)
{
    const PlatformSetting setting = ReadPlatformSetting(argc, argv);
    if (!Split(setting.list, ';').empty())
        return NamedPlatformProblem(setting, argv, probe);

    const char *x11 = setting.x11;
    const char *wayland = Variable("WAYLAND_DISPLAY");
    const bool handedDown = std::getenv("WAYLAND_SOCKET") != nullptr;
    const std::string gone = "tarvelin: cannot connect to the display named by ";
    if (!x11 && !wayland && !handedDown)
        return "tarvelin: no display found; set DISPLAY or WAYLAND_DISPLAY (for example under Xvfb), or QT_QPA_PLATFORM";
    const bool waylandSession = Variable("XDG_SESSION_TYPE") && std::strcmp(Variable("XDG_SESSION_TYPE"), "wayland") == 0;
    const bool waylandUp = (wayland || handedDown) && WaylandReachable(wayland);
    const bool x11Up = !(waylandUp && waylandSession) && x11 && X11Reachable(x11, probe);
    if (waylandUp && (waylandSession || !x11Up)) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        probe.x11.reset();
        return std::nullopt;
    }
    if (x11Up) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return std::nullopt;
    }
    if (x11 && (wayland || handedDown))
        return gone + X11Setting(setting) + " or " + WaylandSetting();
    return gone + (x11 ? X11Setting(setting) : WaylandSetting());
}

} // namespace

std::optional<std::string> DisplayProblem(int argc, char **argv, DisplayProbe &probe)
{
    StandardErrorCapture capture;
    std::optional<std::string> problem = CheckDisplay(argc, argv, probe);
    const std::string said = capture.Finish();
    if (problem && !said.empty())
        *problem += " (" + Shown(said, 100) + ")";
    return problem;
}
