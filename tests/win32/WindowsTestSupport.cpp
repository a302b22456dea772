#include "TestSupport.h"

// The parts of the test support that ask the system, in Windows' terms.

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path &parent)
{
    // A name from the process and a counter; CreateDirectoryW fails on one that exists.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            parent / ("tarvelin-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a directory under " + parent.string());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool OnCi()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool HaveCommand(const std::string &command)
{
    const std::wstring name(command.begin(), command.end());
    wchar_t found[MAX_PATH];
    return ::SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

} // namespace testing_support
