#include "LeakReport.h"
#include "RSAForm.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifdef TARVELIN_HAS_LSAN
// Keep the leak checker armed but silent at exit: it reports only when asked
// to, under a debugger.
extern "C" const char *__lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace {

// Qt aborts with a core dump when it finds no display; say it in one line instead.
bool DisplayAvailable(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    return false;
}

constexpr const char *Usage = "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]\n";

// The key file paths, as bytes, from what Qt left of the command line. An
// argument that looks like an option is refused rather than taken as a file
// name; after "--" every argument is a name.
std::optional<std::vector<std::string>> KeyFileArguments(int argc, char **argv)
{
    std::vector<std::string> arguments;
    bool names = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!names && argument == "--") {
            names = true;
            continue;
        }
        if (!names && argument.starts_with('-'))
            return std::nullopt;
        arguments.push_back(argument);
    }
    if (arguments.size() == 1)
        return std::nullopt;
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    if (!DisplayAvailable(argc, argv)) {
        std::fputs("tarvelin: no display found; set DISPLAY (for example under Xvfb) or QT_QPA_PLATFORM\n", stderr);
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

        // Qt has already taken its own options out of argv.
        const auto arguments = KeyFileArguments(argc, argv);
        if (!arguments) {
            std::fputs(Usage, stderr);
            return 2;
        }

        TForm2 form(*arguments);
        form.show();
        status = QApplication::exec();
    }
    ReportLeaksIfDebugged();
    return status;
}
