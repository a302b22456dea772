#pragma once

#include "TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// `arg` quoted for sh.
std::string Quoted(const std::string &arg);

// The file's content as text.
std::string Text(const std::filesystem::path &file);

// Runs tarvelin-cli in `cwd` in a session of its own, so it has no terminal
// to ask anything on, with standard input from `input` (/dev/null when
// empty); a hang ends after 30 s as status 124.
CliRun Cli(const std::filesystem::path &cwd, const std::vector<std::string> &args, const std::string &input = {});

// Runs `command` with sh in `cwd`; its exit status and what it printed.
CliRun Shell(const std::filesystem::path &cwd, const std::string &command);

// A 512-bit pair written by tarvelin-cli under these names in `dir`.
void MakePair(const std::filesystem::path &dir, const std::string &pub, const std::string &prv);

} // namespace testing_support
