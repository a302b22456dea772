#include "ErrnoText.h"
#include "LeakReport.h"
#include "RSAForm.h"
#include "SecretMemory.h"
#include "StandardStreams.h"

#include <QApplication>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef TARVELIN_HAS_LSAN
// Keep the leak checker armed but silent at exit: it reports only when asked
// to, under a debugger.
extern "C" const char *__lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace {

const char *Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// xcb_connect also does the handshake, so a socket that is there but dead
// counts as gone, as it would for Qt.
bool X11Reachable(const char *display)
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display, nullptr),
                                                                                 &xcb_disconnect);
    return xcb_connection_has_error(connection.get()) == 0;
}

bool WaylandReachable(const char *display)
{
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> connection(wl_display_connect(display),
                                                                                  &wl_display_disconnect);
    return connection != nullptr;
}

std::string Setting(const char *variable, const char *value)
{
    return std::string(variable) + "=" + (value ? value : "");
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

std::string Joined(const std::vector<std::string> &parts, std::size_t from, const char *separator)
{
    std::string joined;
    for (std::size_t i = from; i < parts.size(); ++i)
        joined += (i > from ? separator : "") + parts[i];
    return joined;
}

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
            setting.list = argv[i + 1];
            setting.argument = i + 1;
        } else if (named(argv[i], "-display")) {
            setting.x11 = argv[i + 1];
            setting.x11Argument = true;
        }
    }
    return setting;
}

std::string X11Setting(const PlatformSetting &setting)
{
    return setting.x11Argument ? std::string("-display ") + setting.x11 : Setting("DISPLAY", setting.x11);
}

enum class Reach { Connects, Fails, QtDecides };

struct Attempt {
    Reach reach = Reach::QtDecides;
    std::string display; // what the platform connects to, as "VARIABLE=value"
    bool unset = false;  // X11 with no DISPLAY at all
};

// Whether one entry of the platform list can start: Qt takes the name before
// any ':' without regard to case.
Attempt TryPlatform(const std::string &entry, const PlatformSetting &setting)
{
    std::string name = entry.substr(0, entry.find(':'));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "xcb") {
        const char *x11 = setting.x11;
        return {x11 && X11Reachable(x11) ? Reach::Connects : Reach::Fails, X11Setting(setting), !x11};
    }
    if (name.starts_with("wayland")) {
        // libwayland's own default when the variable is unset.
        const char *wayland = Variable("WAYLAND_DISPLAY");
        return {WaylandReachable(wayland) ? Reach::Connects : Reach::Fails,
                Setting("WAYLAND_DISPLAY", wayland ? wayland : "wayland-0"), false};
    }
    return {}; // offscreen, vnc, ...: Qt's own business
}

// Qt tries the platforms of a ';'-separated list in turn and aborts with a
// core dump and a page of text when none starts. The entries that cannot
// connect are dropped from the front of the list, so Qt starts on the first
// that can without a warning for each; when none can, the answer is one line
// naming what was tried.
std::optional<std::string> NamedPlatformProblem(const PlatformSetting &setting, char **argv, std::string &kept)
{
    const std::vector<std::string> entries = Split(setting.list, ';');
    std::vector<std::string> tried;
    Attempt attempt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        attempt = TryPlatform(entries[i], setting);
        if (attempt.reach == Reach::Fails) {
            tried.push_back(entries[i] + " (" + (attempt.unset ? "DISPLAY is not set" : attempt.display) + ")");
            continue;
        }
        if (i > 0) {
            kept = Joined(entries, i, ";");
            if (setting.argument > 0)
                argv[setting.argument] = kept.data();
            else
                setenv("QT_QPA_PLATFORM", kept.c_str(), 1);
        }
        return std::nullopt;
    }
    if (entries.size() > 1) {
        const std::string source = setting.argument > 0 ? "-platform " + setting.list
                                                        : Setting("QT_QPA_PLATFORM", setting.list.c_str());
        return "tarvelin: none of the platforms " + source + " lists can connect: " + Joined(tried, 0, ", ");
    }
    if (attempt.unset)
        return "tarvelin: no X display found; set DISPLAY, or QT_QPA_PLATFORM=wayland with WAYLAND_DISPLAY";
    return "tarvelin: cannot connect to the display named by " + attempt.display;
}

// Answers in one line when no display can be reached; nothing when one can.
// Without a platform named, picks Wayland or X11 for Qt from what is
// reachable. `kept` holds a platform list that argv may be made to point to,
// so it must outlive the application.
std::optional<std::string> DisplayProblem(int argc, char **argv, std::string &kept)
{
    const PlatformSetting setting = ReadPlatformSetting(argc, argv);
    if (!Split(setting.list, ';').empty())
        return NamedPlatformProblem(setting, argv, kept);

    const char *x11 = setting.x11;
    const char *wayland = Variable("WAYLAND_DISPLAY");
    const std::string gone = "tarvelin: cannot connect to the display named by ";
    if (!x11 && !wayland)
        return "tarvelin: no display found; set DISPLAY or WAYLAND_DISPLAY (for example under Xvfb), or QT_QPA_PLATFORM";
    const bool waylandSession = Variable("XDG_SESSION_TYPE") && std::strcmp(Variable("XDG_SESSION_TYPE"), "wayland") == 0;
    const bool waylandUp = wayland && WaylandReachable(wayland);
    const bool x11Up = !(waylandUp && waylandSession) && x11 && X11Reachable(x11);
    if (waylandUp && (waylandSession || !x11Up)) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        return std::nullopt;
    }
    if (x11Up) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return std::nullopt;
    }
    if (x11 && wayland)
        return gone + X11Setting(setting) + " or " + Setting("WAYLAND_DISPLAY", wayland);
    return gone + (x11 ? X11Setting(setting) : Setting("WAYLAND_DISPLAY", wayland));
}

constexpr const char *Usage = "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]\n";

constexpr const char *Help =
    "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]\n"
    "Opens the key window: makes an RSA key pair of 512, 1024 or 2048 bits and\n"
    "shows it as C++, Delphi or letter-hex text. The keys are public.key and\n"
    "private.key in the current directory, or the two files named.\n"
    "Other sizes: tarvelin-cli generate --bits N.\n"
    "\n"
    "  -h, --help  show this and exit\n"
    "  --version   show the version and exit\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n";

// What the command line asks for, and the key file paths, as bytes.
struct CommandLine {
    enum class Ask { Window, Help, Version, Usage } ask = Ask::Window;
    std::vector<std::string> keyFiles;
};

enum class QtOption { None, Switch, WithValue };

// The options QApplication takes out of argv, each also with two dashes;
// without a display they are still there when the command line is read.
QtOption QtOptionKind(std::string_view argument)
{
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    constexpr std::string_view withValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                              "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-geometry",
                                              "-title", "-icon", "-session", "-style", "-stylesheet", "-display",
                                              "-name", "-visual"};
    constexpr std::string_view switches[] = {"-reverse", "-widgetcount", "-testability", "-nograb", "-dograb",
                                             "-qdevel", "-qdebug"};
    constexpr std::string_view joined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};
    const auto in = [argument](const auto &list) { return std::find(std::begin(list), std::end(list), argument) != std::end(list); };
    if (in(withValue))
        return QtOption::WithValue;
    if (in(switches) || std::any_of(std::begin(joined), std::end(joined),
                                    [argument](std::string_view prefix) { return argument.starts_with(prefix); }))
        return QtOption::Switch;
    return QtOption::None;
}

// An argument that looks like an option and is not Qt's is refused rather
// than taken as a file name; after "--" every argument is a name.
CommandLine ReadCommandLine(int argc, char **argv)
{
    CommandLine line;
    bool names = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!names && argument == "--") {
            names = true;
            continue;
        }
        if (!names && argument.starts_with('-')) {
            if (argument == "--help" || argument == "-h")
                return {CommandLine::Ask::Help, {}};
            if (argument == "--version")
                return {CommandLine::Ask::Version, {}};
            const QtOption qt = QtOptionKind(argument);
            if (qt == QtOption::None)
                return {CommandLine::Ask::Usage, {}};
            if (qt == QtOption::WithValue)
                ++i;
            continue;
        }
        line.keyFiles.push_back(argument);
    }
    if (line.keyFiles.size() == 1)
        line.ask = CommandLine::Ask::Usage;
    return line;
}

// Answers a command line that asks for no window, the same with a display or
// without one, and gives the exit status; nothing when it asks for the window.
std::optional<int> AnswerWithoutWindow(const CommandLine &line)
{
    const auto print = [](const std::string &text) {
        // A full disk or a closed pipe is a failure, not a silent success.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "tarvelin: cannot write to standard output: %s\n", keyfiles::ErrnoText(errno).c_str());
            return 1;
        }
        return 0;
    };
    switch (line.ask) {
    case CommandLine::Ask::Help: return print(Help);
    case CommandLine::Ask::Version: return print(std::string("tarvelin ") + TARVELIN_VERSION + "\n");
    case CommandLine::Ask::Usage: std::fputs(Usage, stderr); return 2;
    case CommandLine::Ask::Window: break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    if (!keyfiles::OpenClosedStandardStreams()) {
        std::fputs("tarvelin: standard input, output or error is closed, and /dev/null cannot take its place\n", stderr);
        return 1;
    }
    // Before any key is read: a crash must leave no copy of it behind.
    if (std::string error; !ProtectKeyMemory(error))
        std::fprintf(stderr, "tarvelin: warning: %s\n", error.c_str());
    std::string platform;
    if (const auto problem = DisplayProblem(argc, argv, platform)) {
        if (const auto status = AnswerWithoutWindow(ReadCommandLine(argc, argv)))
            return *status;
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }

    // A file-size limit must fail the write with EFBIG and a sentence, not kill the window.
    std::signal(SIGXFSZ, SIG_IGN);

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationDisplayName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationVersion(QStringLiteral(TARVELIN_VERSION));
        // The desktop entry's name; on Wayland also the window's app id.
        QGuiApplication::setDesktopFileName(QStringLiteral(TARVELIN_APP_ID));

        // Qt has already taken its own options out of argv.
        const CommandLine line = ReadCommandLine(argc, argv);
        if (const auto answer = AnswerWithoutWindow(line))
            return *answer;

        TForm2 form(line.keyFiles);
        form.show();
        status = QApplication::exec();
    }
    ReportLeaksIfDebugged();
    return status;
}
