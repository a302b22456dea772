#include "LeakReport.h"

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TARVELIN_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TARVELIN_HAS_LSAN 1
#endif
#endif

#ifdef TARVELIN_HAS_LSAN
#include <sanitizer/lsan_interface.h>

// Keep the checker armed but silent at exit; the report is asked for explicitly.
extern "C" const char *__lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

bool DebuggerAttached()
{
    // Linux names the tracing process, a debugger among them, in TracerPid.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::stol(line.substr(10)) != 0;
    }
    return false;
}

void ReportLeaksIfDebugged()
{
#ifdef TARVELIN_HAS_LSAN
    if (DebuggerAttached())
        __lsan_do_leak_check();
#endif
}
