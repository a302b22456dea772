#include "DisplayCheck.h"
#include "Crypt_RSA.h"
#include "ErrnoText.h"
#include "SystemHandles.h"
#include "KeyFiles.h"
#include "KeySizes.h"
#include "LeakReport.h"
#include "RSAForm.h"
#include "SecretMemory.h"
#include "StandardStreams.h"

#include <QApplication>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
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

constexpr const char *Usage = "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]\n";

std::string Help()
{
    return std::string(Usage) + "Opens the key window: makes an RSA key pair of "
           + keys::SizeList(keys::WindowKeySizes()) + " bits and\nshows it as C++, Delphi or letter-hex text. The keys are "
           + pair::DefaultPublicKeyFile + " and\n" + pair::DefaultPrivateKeyFile
           + " in the current directory, or the two files named.\n"
             "Other sizes: tarvelin-cli generate --bits N.\n"
             "\n"
             "  -h, --help  show this and exit\n"
             "  --version   show the version and exit\n"
             "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n";
}

// What the command line asks for, and the key file paths, as bytes.
struct CommandLine {
    enum class Ask { Window, Help, Version, Usage } ask = Ask::Window;
    std::vector<std::string> keyFiles;
};

enum class QtOption { None, Switch, WithValue };

// The options QApplication takes out of argv, each also with two dashes: the
// command line is read before Qt starts.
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

// Answers a command line that asks for no window and gives the exit status;
// nothing when it asks for the window.
std::optional<int> AnswerWithoutWindow(const CommandLine &line)
{
    const auto print = [](const std::string &text) {
        // A full disk or a closed pipe is a failure, not a silent success.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "tarvelin: cannot write to standard output: %s\n", files::ErrnoText(errno).c_str());
            return 1;
        }
        return 0;
    };
    switch (line.ask) {
    case CommandLine::Ask::Help: return print(Help());
    case CommandLine::Ask::Version: return print(std::string("tarvelin ") + TARVELIN_VERSION + "\n");
    case CommandLine::Ask::Usage: std::fputs(Usage, stderr); return 2;
    case CommandLine::Ask::Window: break;
    }
    return std::nullopt;
}

// Qt wants a runtime directory (XDG_RUNTIME_DIR) and, without one (root
// under xvfb-run, su, cron), makes $TMPDIR/runtime-USER with a warning at
// every start. The same directory, made and checked here, is set quietly:
// the user's own, 0700, not a link. Not where a Wayland display may be
// meant: its socket lives only in the real one, and the one-line answer
// then says that XDG_RUNTIME_DIR is missing.
void SetUpRuntimeDirectory(int argc, char **argv)
{
    if (const char *set = std::getenv("XDG_RUNTIME_DIR"); set && *set)
        return;
    const auto namesWayland = [](std::string_view text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower.find("wayland") != std::string::npos;
    };
    if (std::getenv("WAYLAND_DISPLAY") || std::getenv("WAYLAND_SOCKET"))
        return;
    for (const char *name : {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        if (const char *value = std::getenv(name); value && namesWayland(value))
            return;
    for (int i = 1; i < argc; ++i)
        if (namesWayland(argv[i]))
            return;

    const uid_t uid = geteuid();
    std::string user = std::to_string(uid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name[0] != '\0')
        user = found->pw_name;
    const char *tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += "/runtime-" + user;

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return; // Qt says why, as before
    const files::Fd directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!directory || fstat(directory.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid
        || (status.st_mode & 077) != 0)
        return; // someone else's, or open to others: Qt's own warning tells
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

} // namespace

// What this program says (its answers, Qt's warnings) never lands in a key
// file that standard output or error was appended to, as with tarvelin-cli:
// such a stream is set aside at once, and writing to it then fails. False
// when that cannot be done.
bool KeepStandardStreamsOffKeys(const std::vector<std::string> &keyFiles)
{
    std::vector<pair::ProtectedFile> named;
    for (const std::string &path : keyFiles)
        named.push_back({path, "a key file"});
    if (keyFiles.empty())
        named = {{pair::DefaultPublicKeyFile, "the public key file"},
                 {pair::DefaultPrivateKeyFile, "the private key file"}};
    for (const int fd : {STDERR_FILENO, STDOUT_FILENO})
        if (!pair::CheckDescriptor(fd, fd == STDERR_FILENO ? "standard error" : "standard output", named)
            && !files::WithholdStandardStream(fd, true))
            return false;
    return true;
}

int main(int argc, char **argv)
{
    if (!files::OpenClosedStandardStreams()) {
        std::fputs("tarvelin: standard input, output or error is closed, and /dev/null cannot take its place\n", stderr);
        return 1;
    }
    // Before any key is read: a crash must leave no copy of it behind.
    const base::Status memory = keys::ProtectKeyMemory();
    const CommandLine line = ReadCommandLine(argc, argv);
    if (!KeepStandardStreamsOffKeys(line.keyFiles))
        return 1;
    if (!memory)
        std::fprintf(stderr, "tarvelin: warning: %s\n", memory.reason().c_str());
    // Answered before Qt starts, the same with a display or without one.
    if (const auto status = AnswerWithoutWindow(line))
        return *status;

    // A file-size limit must fail the write with EFBIG and a sentence, not kill the window.
    std::signal(SIGXFSZ, SIG_IGN);

    SetUpRuntimeDirectory(argc, argv);
    int status = 0;
    {
        DisplayStart start(argc, argv);
        QApplication app(start.Argc(), start.Argv());
        start.Started();
        QApplication::setApplicationName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationDisplayName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationVersion(QStringLiteral(TARVELIN_VERSION));
        // The desktop entry's name; on Wayland also the window's app id.
        QGuiApplication::setDesktopFileName(QStringLiteral(TARVELIN_APP_ID));

        TForm2 form(line.keyFiles);
        form.show();
        status = QApplication::exec();
    }
    ReportLeaksIfDebugged();
    return status;
}
