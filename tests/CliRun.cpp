/*
 * Runs shell commands for the tests and brings back their exit status and both output streams. Cli
 * joins quoted words into one command line, and Shell passes it to std::system with its output
 * sent to files in a temporary directory, which Text reads back.
 */
#include "CliRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace testing_support {

std::string Quoted(const std::string &arg)
{
    // Nothing can be escaped inside single quotes, so each quote in `arg` closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Text(const std::filesystem::path &file)
{
    const keys::KeyBlob bytes = ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

CliRun Shell(const std::filesystem::path &cwd, const std::string &command)
{
    const TempDir capture;
    // The braces make both redirections cover a whole pipeline or list, not just its last command.
    const std::string line = "cd " + Quoted(cwd.string()) + " && { " + command + "; } >"
                             + Quoted((capture / "out").string()) + " 2>" + Quoted((capture / "err").string());
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(capture / "out"), Text(capture / "err")};
}

CliRun Cli(const std::filesystem::path &cwd, const std::vector<std::string> &args, const std::string &input)
{
    std::string command = "timeout 30 setsid -w " + Quoted(TARVELIN_CLI);
    // Appended in turn: GCC 12 warns (-Wrestrict) of " " + a temporary string.
    for (const std::string &arg : args)
        command.append(" ").append(Quoted(arg));
    command.append(" <").append(Quoted(input.empty() ? "/dev/null" : input));
    return Shell(cwd, command);
}

void MakePair(const std::filesystem::path &dir, const std::string &pub, const std::string &prv)
{
    // A fatal failure returns from this helper alone; the calling test runs on.
    ASSERT_EQ(Cli(dir, {"generate", "--bits", "512", "--public", pub, "--private", prv}).status, 0);
}

} // namespace testing_support
