#include "DisplayCheck.h"

#include "DisplayPath.h"
#include "SystemHandles.h"

#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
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

std::string Assignment(const char *variable, std::string_view value) { return std::string(variable) + "=" + Shown(value); }

std::vector<std::string_view> Split(std::string_view list, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(separator, start), list.size());
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

enum class Kind { X11, Wayland, Other };

// Qt takes the first non-empty part before a ':' as the name, in any case.
Kind KindOf(std::string_view entry)
{
    const std::vector<std::string_view> parts = Split(entry, ':');
    std::string name(parts.empty() ? std::string_view() : parts.front());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "xcb")
        return Kind::X11;
    return name.starts_with("wayland") ? Kind::Wayland : Kind::Other;
}

// What Qt is asked to try: the last -platform, else QT_QPA_PLATFORM, else an
// order chosen here; and the X display Qt connects to: the last -display,
// else DISPLAY.
struct Platforms {
    std::string list;
    bool named = false;    // by the user rather than chosen here
    bool argument = false; // by -platform
    const char *x11 = nullptr;
    bool x11Argument = false;
};

Platforms ReadPlatforms(int argc, char **argv)
{
    Platforms platforms;
    if (const char *variable = Variable("QT_QPA_PLATFORM"))
        platforms.list = variable;
    platforms.x11 = Variable("DISPLAY");
    const auto is = [](const char *argument, const char *option) {
        return std::strcmp(argument, option) == 0 || (argument[0] == '-' && std::strcmp(argument + 1, option) == 0);
    };
    for (int i = 1; i + 1 < argc; ++i) {
        if (is(argv[i], "-platform")) {
            platforms.list = argv[++i];
            platforms.argument = true;
        } else if (is(argv[i], "-display")) {
            platforms.x11 = argv[++i];
            platforms.x11Argument = true;
        }
    }
    // A list without an entry names nothing.
    platforms.named = !Split(platforms.list, ';').empty();
    return platforms;
}

// Qt 6.4 puts Wayland first whenever WAYLAND_DISPLAY is set, and leaves it
// out for a socket handed down alone: here X11 comes first outside a Wayland
// session, and a handed-down socket counts as a Wayland display.
std::string ChosenOrder(const Platforms &platforms)
{
    const char *session = Variable("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0)
        return "wayland;xcb";
    if (Variable("WAYLAND_DISPLAY") || std::getenv("WAYLAND_SOCKET"))
        return platforms.x11 ? "xcb;wayland" : "wayland";
    return "xcb";
}

// What an entry of the list connects to. For an order chosen here, only a
// display the environment or command line names: a Wayland one by a socket
// handed down in WAYLAND_SOCKET, which libwayland takes before any name, or by
// WAYLAND_DISPLAY, wayland-0 when unset.
std::optional<std::string> Display(std::string_view entry, const Platforms &platforms)
{
    const char *socket = std::getenv("WAYLAND_SOCKET");
    const char *wayland = Variable("WAYLAND_DISPLAY");
    switch (KindOf(entry)) {
    case Kind::X11:
        if (platforms.x11)
            return platforms.x11Argument ? "-display " + Shown(platforms.x11) : Assignment("DISPLAY", platforms.x11);
        return platforms.named ? std::optional<std::string>("no X display named") : std::nullopt;
    case Kind::Wayland:
        if (socket)
            return Assignment("WAYLAND_SOCKET", socket);
        if (platforms.named || wayland)
            return Assignment("WAYLAND_DISPLAY", wayland ? wayland : "wayland-0");
        return std::nullopt;
    case Kind::Other: break;
    }
    return std::nullopt;
}

// The answer once Qt has tried every platform of the list and none started.
std::string FailureLine(const Platforms &platforms)
{
    const std::vector<std::string_view> entries = Split(platforms.list, ';');
    const std::string gone = "tarvelin: cannot connect to the display named by ";
    if (!platforms.named) {
        std::string displays;
        for (const std::string_view entry : entries)
            if (const auto display = Display(entry, platforms))
                displays += (displays.empty() ? "" : " or ") + *display;
        if (displays.empty())
            return "tarvelin: no display found; set DISPLAY or WAYLAND_DISPLAY (for example under Xvfb), or QT_QPA_PLATFORM";
        return gone + displays;
    }
    const std::string setting =
        platforms.argument ? "-platform " + Shown(platforms.list) : Assignment("QT_QPA_PLATFORM", platforms.list);
    if (entries.size() == 1) {
        if (KindOf(entries.front()) == Kind::X11 && !platforms.x11)
            return "tarvelin: no X display found; set DISPLAY, or QT_QPA_PLATFORM=wayland with WAYLAND_DISPLAY";
        if (const auto display = Display(entries.front(), platforms))
            return gone + *display;
        return "tarvelin: the platform named by " + setting + " cannot start";
    }
    constexpr std::size_t listed = 4;
    std::string line = "tarvelin: none of the platforms " + setting + " lists can connect: ";
    for (std::size_t i = 0; i < std::min(listed, entries.size()); ++i) {
        const auto display = Display(entries[i], platforms);
        line += (i > 0 ? ", " : "") + Shown(entries[i]) + (display ? " (" + *display + ")" : "");
    }
    if (entries.size() > listed)
        line += " and " + std::to_string(entries.size() - listed) + " more";
    return line;
}

} // namespace

struct DisplayStart::State {
    Platforms platforms;
    std::string platformOption = "-platform";
    int argc = 0;
    std::vector<char *> argv;

    // Standard error meanwhile: what the display libraries print there
    // ("Authorization required", "XDG_RUNTIME_DIR is invalid") goes into the
    // one line, or is shown once a platform has started.
    files::Fd captured;
    files::Fd standardError; // the real one, meanwhile

    // Qt's messages since it last gave up on a platform of the list, each
    // with how far standard error had got, to be shown in their order.
    struct Message {
        QtMsgType type;
        std::string category, file, function;
        int line;
        QString text;
        off_t at;
    };
    std::vector<Message> kept;
    off_t keptFrom = 0;
    bool started = false;

    // Qt's message handler takes no argument of ours.
    static std::mutex handling;
    static State *active;
    static QtMessageHandler previous;
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    off_t Written() const { return captured ? ::lseek(captured.get(), 0, SEEK_CUR) : 0; }

    // The first line the display libraries printed.
    std::string Said() const
    {
        if (!captured)
            return {};
        std::string text(4096, '\0');
        const ssize_t got = ::pread(captured.get(), text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::size_t start = std::min(text.find_first_not_of('\n'), text.size());
        return text.substr(start, text.find('\n', start) - start);
    }

    // Shows what was printed on standard error between `from` and `to`.
    void Replay(off_t from, off_t to) const
    {
        char chunk[4096];
        while (captured && from < to) {
            const auto most = static_cast<std::size_t>(std::min<off_t>(to - from, sizeof chunk));
            const ssize_t got = ::pread(captured.get(), chunk, most, from);
            if (got <= 0)
                return;
            ::dprintf(STDERR_FILENO, "%.*s", static_cast<int>(got), chunk);
            from += got;
        }
    }
};

std::mutex DisplayStart::State::handling;
DisplayStart::State *DisplayStart::State::active = nullptr;
QtMessageHandler DisplayStart::State::previous = nullptr;

void DisplayStart::State::Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::unique_lock lock(handling);
    State *state = active;
    if (!state) {
        const QtMessageHandler handler = previous;
        lock.unlock();
        handler(type, context, text); // from another thread, as Qt's own handler came back
        return;
    }
    const off_t at = state->Written();
    if (type == QtFatalMsg) {
        // Qt's fatal message while it starts: no platform of the list could.
        std::string line = FailureLine(state->platforms);
        if (const std::string said = state->Said(); !said.empty())
            line += " (" + Shown(said, 100) + ")";
        ::dprintf(state->standardError ? state->standardError.get() : STDERR_FILENO, "%s\n", line.c_str());
        std::_Exit(1);
    }
    const std::string_view category = context.category ? context.category : "";
    if (category == "qt.qpa.plugin" && (type == QtWarningMsg || type == QtInfoMsg)) {
        // Qt gives up on one platform and goes on to the next: all said so
        // far was about the ones passed over.
        state->kept.clear();
        state->keptFrom = at;
        return;
    }
    state->kept.push_back({type, std::string(category), context.file ? context.file : "",
                           context.function ? context.function : "", context.line, text, at});
}

DisplayStart::DisplayStart(int argc, char **argv) : state_(std::make_unique<State>())
{
    State &state = *state_;
    state.platforms = ReadPlatforms(argc, argv);
    state.argv.assign(argv, argv + argc);
    if (!state.platforms.named) {
        state.platforms.list = ChosenOrder(state.platforms);
        // Right after the program's name, where no option of Qt's before it can take it as its value.
        const std::vector<char *> option{state.platformOption.data(), state.platforms.list.data()};
        state.argv.insert(state.argv.begin() + std::min(argc, 1), option.begin(), option.end());
    }
    state.argc = static_cast<int>(state.argv.size());
    state.argv.push_back(nullptr);

    state.captured = files::Fd(::memfd_create("tarvelin-start", MFD_CLOEXEC));
    state.standardError = files::Fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!state.captured || !state.standardError || ::dup2(state.captured.get(), STDERR_FILENO) < 0) {
        state.captured = files::Fd();
        state.standardError = files::Fd();
    }
    const std::lock_guard lock(State::handling);
    State::active = &state;
    State::previous = qInstallMessageHandler(&State::Handle);
}

DisplayStart::~DisplayStart() { Started(); }

int &DisplayStart::Argc() { return state_->argc; }

char **DisplayStart::Argv() { return state_->argv.data(); }

void DisplayStart::Started()
{
    State &state = *state_;
    if (state.started)
        return;
    state.started = true;
    {
        const std::lock_guard lock(State::handling);
        qInstallMessageHandler(State::previous);
        State::active = nullptr;
    }
    if (state.standardError) {
        std::fflush(stderr);
        ::dup2(state.standardError.get(), STDERR_FILENO);
    }
    off_t from = state.keptFrom;
    for (const State::Message &message : state.kept) {
        state.Replay(from, message.at);
        from = message.at;
        const auto text = [](const std::string &held) { return held.empty() ? nullptr : held.c_str(); };
        const QMessageLogContext context(text(message.file), message.line, text(message.function), text(message.category));
        State::previous(message.type, context, message.text);
    }
    state.Replay(from, state.Written());
}
