#include "LeakReport.h"

#include <fstream>
#include <string>

#ifdef TARVELIN_HAS_LSAN
#include <sanitizer/lsan_interface.h>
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
