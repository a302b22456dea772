#include "LeakReport.h"
#include "RSAForm.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

} // namespace

int main(int argc, char **argv)
{
    if (!DisplayAvailable(argc, argv)) {
        std::fputs("tarvelin: no display found; set DISPLAY (for example under Xvfb) or QT_QPA_PLATFORM\n", stderr);
        return 1;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationDisplayName(QStringLiteral("Tarvelin"));
        QApplication::setApplicationVersion(QStringLiteral(TARVELIN_VERSION));

        // Qt has already taken its own options out of the argument list.
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        if (arguments.size() == 1) {
            std::fputs("usage: tarvelin [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]\n", stderr);
            return 2;
        }

        TForm2 form(arguments);
        form.show();
        status = QApplication::exec();
    }
    ReportLeaksIfDebugged();
    return status;
}
