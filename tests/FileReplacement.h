/*
 * Turns a list of paths, bytes and access modes into the targets files::ReplaceFiles takes, and
 * its status into a bool with an optional reason, so that one file goes the same way as a pair.
 */
#pragma once

// The file layer's all-or-nothing replacement, driven directly: its own
// tests ask no pair rule.

#include "AtomicReplace.h"
#include "KeyContent.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct FileToReplace {
    std::string path;
    // A view, not a copy: the bytes must live until the call returns, as a temporary in the same
    // full expression does.
    std::span<const std::uint8_t> bytes;
    files::FileAccess access = files::FileAccess::Usual;
};

inline bool ReplaceAll(std::initializer_list<FileToReplace> files, std::string *error = nullptr)
{
    std::vector<files::Target> targets;
    for (const FileToReplace &file : files)
        targets.push_back({file.path, files::Locate(file.path), file.bytes, file.access, nullptr, nullptr,
                           keys::HoldsPrivateKey(keys::ReadKeyContent(file.bytes).kind)});
    const base::Status replaced = files::ReplaceFiles(std::move(targets), "the key file ");
    // Set only on failure; after a success the caller's string is as it was.
    if (error && !replaced)
        *error = replaced.reason();
    return replaced.ok();
}

inline bool ReplaceOne(const std::string &path, std::span<const std::uint8_t> bytes,
                       files::FileAccess access = files::FileAccess::Usual, std::string *error = nullptr)
{
    return ReplaceAll({{path, bytes, access}}, error);
}

} // namespace testing_support
