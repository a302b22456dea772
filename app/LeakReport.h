#pragma once

// Set in builds that have LeakSanitizer (on its own or with AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define TARVELIN_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TARVELIN_HAS_LSAN 1
#endif
#endif

// The leak report at shutdown runs only when a debugger is attached, and only
// in a build that has a leak checker. The program itself keeps the checker
// silent at exit (see main.cpp), so this call is the only report.
bool DebuggerAttached();
void ReportLeaksIfDebugged();
