// How tarvelin-cli.exe ends after Ctrl+C at its prompt, which Wine never
// delivers (neither GenerateConsoleCtrlEvent nor a typed Ctrl+C brings its
// ReadConsoleW back): EndBySignal itself, on a console whose code page the
// process changed. It must leave by way of the destructors, so that the
// console is put back, with the status Ctrl+C gives; ExitProcess would not.
#include "Passin.h"
#include "System.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

namespace {

TEST(CliProcessEnd, EndBySignalLeavesThroughTheDestructorsAndTheConsoleIsPutBack)
{
    ASSERT_TRUE(::GetConsoleWindow() != nullptr || ::AllocConsole()) << "no console: error " << ::GetLastError();
    // Errors on the console, as at a prompt: the setup switches it to UTF-8.
    ASSERT_NE(std::freopen("CONOUT$", "w+", stderr), nullptr);
    ASSERT_TRUE(::SetConsoleOutputCP(850));
    bool ended = false;
    int status = 0;
    try {
        const cli::ProcessSetup setup;
        ASSERT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        cli::EndBySignal(SIGINT);
    } catch (const cli::EndedByInterrupt &interrupted) {
        ended = true;
        status = interrupted.status;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(::GetConsoleOutputCP(), 850u);
}

} // namespace
