/*
 * Runs the command-line program from a test with each argument quoted for the shell, its output
 * captured in temporary files and its standard input empty, and returns exit status and texts
 * together.
 */
#pragma once

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace testing_support {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline std::string Quoted(const std::string &arg)
{
    std::string quoted = "'";
    for (const char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string Text(const std::filesystem::path &file)
{
    const KeyBlob bytes = ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// Runs tarvelin-cli in `cwd`, after the shell commands in `prefix` (a umask,
// a ulimit); a hang ends after 30 s as status 124.
inline CliRun Cli(const std::filesystem::path &cwd, const std::vector<std::string> &args, const std::string &prefix = "")
{
    const TempDir capture;
    // `prefix` lands directly before timeout, so it has to bring its own separator: "umask 077;"
    // works, while a bare "umask 077" would take timeout as an argument.
    std::string command = "cd " + Quoted(cwd.string()) + " && " + prefix + " timeout 30 " + Quoted(TARVELIN_CLI);
    for (const std::string &arg : args)
        command += " " + Quoted(arg);
    command += " >" + Quoted((capture / "out").string()) + " 2>" + Quoted((capture / "err").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; -1 stands for a shell that did not exit
    // normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(capture / "out"), Text(capture / "err")};
}

} // namespace testing_support
