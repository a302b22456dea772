// The installer's helper for the user's PATH, run from its temporary folder:
//   tarvelin-path add FOLDER     appends FOLDER unless an entry names it (exit 0; 1 when already there)
//   tarvelin-path remove ENTRY   takes that entry off (exit 0; 1 when it is not there)
// Exit 2 on any failure, with one line on standard output, and the PATH as it
// was. The value is read and written whole, of any length, in its own type
// (REG_EXPAND_SZ or REG_SZ), and running programs are told it changed.
#include "UserPath.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr wchar_t EnvironmentKey[] = L"Environment";
constexpr wchar_t PathValue[] = L"Path";

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct Value {
    std::wstring text;
    DWORD type = REG_EXPAND_SZ; // Windows' own type for a user PATH
    bool present = false;
};

int Fail(const char *what, LSTATUS status)
{
    std::printf("tarvelin-path: %s (error %ld); the PATH is unchanged\n", what, static_cast<long>(status));
    return 2;
}

std::optional<Value> Read(HKEY key, LSTATUS &status)
{
    Value value;
    std::wstring buffer(256, L'\0');
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key, PathValue, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
            return value;
        }
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            status = ERROR_INVALID_DATA;
            return std::nullopt;
        }
        buffer.resize(bytes / sizeof(wchar_t));
        // Stored with or without its terminating NULs.
        while (!buffer.empty() && buffer.back() == L'\0')
            buffer.pop_back();
        value.text = std::move(buffer);
        value.type = type;
        value.present = true;
        return value;
    }
}

LSTATUS Write(HKEY key, const Value &value)
{
    if (value.text.empty())
        return RegDeleteValueW(key, PathValue);
    return RegSetValueExW(key, PathValue, 0, value.type, reinterpret_cast<const BYTE *>(value.text.c_str()),
                          static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring_view verb = argc == 3 ? argv[1] : L"";
    if ((verb != L"add" && verb != L"remove") || argv[2][0] == L'\0') {
        std::printf("usage: tarvelin-path add FOLDER | remove ENTRY\n");
        return 2;
    }
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, EnvironmentKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail("cannot open HKEY_CURRENT_USER\\Environment", status);
    const Key key(opened);
    std::optional<Value> value = Read(key.get(), status);
    if (!value)
        return Fail("cannot read the user's PATH", status);

    const std::optional<std::wstring> changed = verb == L"add"
                                                    ? userpath::WithEntry(value->text, argv[2], value->type == REG_EXPAND_SZ)
                                                    : userpath::WithoutEntry(value->text, argv[2]);
    if (!changed)
        return 1;
    value->text = *changed;
    if (const LSTATUS written = Write(key.get(), *value); written != ERROR_SUCCESS)
        return Fail("cannot write the user's PATH", written);
    // Explorer reads the environment again, so that a console started from it finds the programs.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(EnvironmentKey),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return 0;
}
