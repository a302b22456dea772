#include "KeyWindowWin32.h"

#include "KeyFiles.h"
#include "SecretMemory.h"
#include "SystemHandles.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t Usage[] = L"usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]";

// A GUI program has no console to answer in: it answers in a box.
std::wstring Wide(const std::string &utf8)
{
    std::wstring wide;
    files::ToWide(utf8, wide);
    return wide;
}

int Answer(const std::wstring &text, UINT icon, int status)
{
    ::MessageBoxW(nullptr, text.c_str(), L"Tarvelin", MB_OK | icon);
    return status;
}

// UTF-16 to UTF-8, refusing what is not UTF-16 (a lone surrogate): such a
// name would reach another file.
std::optional<std::string> StrictUtf8(const wchar_t *wide)
{
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8.data(), needed, nullptr, nullptr) != needed)
        return std::nullopt;
    utf8.pop_back(); // the terminating zero
    return utf8;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    // Before any DLL is loaded on demand: from System32 only, never from
    // beside the program (a Downloads folder) or the current directory.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Before any key is read.
    if (const base::Status memory = keys::ProtectKeyMemory(); !memory)
        Answer(L"warning: " + Wide(memory.reason()), MB_ICONWARNING, 0);

    // The command line as UTF-16, handed on as UTF-8, as the file layer takes paths.
    int count = 0;
    files::LocalMemory argv;
    *argv.out() = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv.get())
        return Answer(Usage, MB_ICONERROR, 2);
    const auto *arguments = static_cast<wchar_t *const *>(argv.get());
    std::vector<std::string> keyFiles;
    bool names = false;
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (!names && argument == L"--") {
            names = true;
            continue;
        }
        if (!names && argument.starts_with(L'-')) {
            if (argument == L"--help" || argument == L"-h")
                return Answer(std::wstring(Usage) + L"\n\nOpens the key window. The keys are public.key and private.key "
                                                    L"in the current directory, or the two files named.",
                              MB_ICONINFORMATION, 0);
            if (argument == L"--version")
                return Answer(L"tarvelin " + Wide(TARVELIN_VERSION), MB_ICONINFORMATION, 0);
            return Answer(Usage, MB_ICONERROR, 2);
        }
        const std::optional<std::string> name = StrictUtf8(arguments[i]);
        if (!name)
            return Answer(L"A file name on the command line is not valid UTF-16.", MB_ICONERROR, 2);
        keyFiles.push_back(*name);
    }
    if (keyFiles.size() == 1)
        return Answer(Usage, MB_ICONERROR, 2);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    win32window::MainWindow form(keyFiles);
    if (!form.Create(instance, show))
        return Answer(L"The key window could not be created.", MB_ICONERROR, 1);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Shift+Tab and Enter as in a dialog.
        if (::IsDialogMessageW(form.Handle(), &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
