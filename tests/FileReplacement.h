#pragma once

// The file layer's all-or-nothing replacement, driven directly: its own
// tests ask no pair rule.

#include "AtomicReplace.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct FileToReplace {
    std::string path;
    std::span<const std::uint8_t> bytes;
    files::FileAccess access = files::FileAccess::Usual;
};

inline bool ReplaceAll(std::initializer_list<FileToReplace> files, std::string *error = nullptr)
{
    std::vector<files::Target> targets;
    for (const FileToReplace &file : files)
        targets.push_back({file.path, files::Locate(file.path), file.bytes, file.access});
    std::string why;
    const bool replaced = files::ReplaceFiles(std::move(targets), "the key file ", why);
    if (error)
        *error = why;
    return replaced;
}

inline bool ReplaceOne(const std::string &path, std::span<const std::uint8_t> bytes,
                       files::FileAccess access = files::FileAccess::Usual, std::string *error = nullptr)
{
    return ReplaceAll({{path, bytes, access}}, error);
}

} // namespace testing_support
