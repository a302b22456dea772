#pragma once

// The leak report at shutdown runs only when a debugger is attached, and only
// in a build that has a leak checker.
bool DebuggerAttached();
void ReportLeaksIfDebugged();
