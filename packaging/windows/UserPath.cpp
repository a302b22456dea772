#include "UserPath.h"

#include <windows.h>

#include <vector>

namespace userpath {
namespace {

struct Entry {
    std::size_t begin, end; // [begin, end) in the PATH, without the separators
};

std::vector<Entry> Entries(std::wstring_view path)
{
    std::vector<Entry> entries;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(L';', begin);
        entries.push_back({begin, end == std::wstring_view::npos ? path.size() : end});
        if (end == std::wstring_view::npos)
            return entries;
        begin = end + 1;
    }
}

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

std::wstring Expanded(std::wstring_view text)
{
    const std::wstring source(text);
    std::wstring out(source.size() + 1, L'\0');
    for (;;) {
        const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), out.data(), static_cast<DWORD>(out.size()));
        if (needed == 0)
            return source;
        if (needed <= out.size()) {
            out.resize(needed - 1);
            return out;
        }
        out.resize(needed);
    }
}

// The folder an entry names: without quotes around it and a trailing backslash.
std::wstring_view Folder(std::wstring_view entry)
{
    while (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
        entry = entry.substr(1, entry.size() - 2);
    while (entry.size() > 1 && (entry.back() == L'\\' || entry.back() == L'/') && entry[entry.size() - 2] != L':')
        entry.remove_suffix(1);
    return entry;
}

} // namespace

std::optional<std::wstring> WithEntry(std::wstring_view path, std::wstring_view folder, bool expandable)
{
    const std::wstring_view wanted = Folder(folder);
    for (const Entry &entry : Entries(path)) {
        const std::wstring_view text = path.substr(entry.begin, entry.end - entry.begin);
        if (SameName(Folder(text), wanted))
            return std::nullopt;
        if (expandable && text.find(L'%') != std::wstring_view::npos) {
            const std::wstring expanded = Expanded(text);
            if (SameName(Folder(expanded), wanted))
                return std::nullopt;
        }
    }
    // Taken off again with the separator before it, which gives the PATH
    // back as it was: after a trailing separator the new one goes after it.
    std::wstring result(path);
    if (result.empty())
        return result += folder;
    if (result.back() == L';')
        return (result += folder) += L';';
    return (result += L';') += folder;
}

std::optional<std::wstring> WithoutEntry(std::wstring_view path, std::wstring_view entry)
{
    const std::vector<Entry> entries = Entries(path);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!SameName(path.substr(it->begin, it->end - it->begin), entry))
            continue;
        std::wstring result(path);
        // The separator before it, or after it when it is the first.
        if (it->begin > 0)
            result.erase(it->begin - 1, it->end - it->begin + 1);
        else
            result.erase(0, it->end < path.size() ? it->end + 1 : it->end);
        return result;
    }
    return std::nullopt;
}

} // namespace userpath
