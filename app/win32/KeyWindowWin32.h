#pragma once

#include "Colours.h"
#include "KeyWindow.h"
#include "Layout.h"
#include "SecretClipboard.h"
#include "SystemHandles.h"

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace win32window {

// Watches the key files' folders for changes by other programs on a thread of
// its own, and posts `message` to the window once for each burst: nothing
// more is posted until the window calls Seen(). A folder that cannot be
// watched, or stops being watchable, is left out: the window then knows only
// what it read.
class FolderWatch {
public:
    FolderWatch(HWND window, UINT message, const std::vector<std::wstring> &folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // The window is about to read the files: a change from now on is posted again.
    void Seen() { posted = false; }

private:
    // A handle of FindFirstChangeNotificationW, closed by its own call.
    struct Change {
        HANDLE handle;
        ~Change() { ::FindCloseChangeNotification(handle); }
        explicit Change(HANDLE h) : handle(h) {}
        Change(const Change &) = delete;
        Change &operator=(const Change &) = delete;
    };
    void Run();

    HWND window;
    UINT message;
    std::vector<std::unique_ptr<Change>> changes;
    files::Handle stop;
    std::atomic<bool> posted{false};
    std::thread thread;
};

// The key window over Win32: the controls, drawn from what window::KeyWindow
// decides. "Gen Keys" runs on a worker thread so that the window keeps
// answering while a large pair is made; the question it may ask comes back
// to this thread.
class MainWindow {
public:
    // `arguments` as UTF-8, the key paths first.
    explicit MainWindow(const std::vector<std::string> &arguments);
    ~MainWindow();
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;

    // Creates and shows the window; false when Windows would not make it.
    bool Create(HINSTANCE instance, int show);
    HWND Handle() const { return hwnd; }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PanelProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PrivateEditProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void MakeFonts();
    void SetIcons();
    // The size box's field made as tall as the design's box.
    void FitSizeBox();
    void Layout();
    void RefreshKeyView(int notation);
    void ShowInstruction(const window::KeyView &view);
    void ShowWarning(const std::string &text);
    // The warning's line, and the instruction in the room it leaves.
    void PlaceNotes();
    // The size box as start-up sets it from the pair.
    void ShowInitialSize();
    // Reads the key files again and draws what changed, as at start-up.
    void ReloadKeyFiles();
    // Focus off a control that has just been disabled.
    void KeepFocusUsable();
    void SetTip(HWND control, const std::string &text);
    void btnGenKeysClick();
    void GenerationDone(window::GenerateOutcome outcome);
    bool Ask(const window::Question &question);
    int Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }
    window::Rect Scaled(const window::Rect &rect) const
    {
        return {Scale(rect.left), Scale(rect.top), Scale(rect.width), Scale(rect.height)};
    }
    LRESULT ControlColour(HDC dc, HWND control, bool editMessage);
    void DrawTab(const DRAWITEMSTRUCT &item);

    using Colours = window::DrawnColours;
    static Colours ReadableColours();

    window::KeyWindow core;
    Colours colours = ReadableColours();
    HWND hwnd = nullptr;
    UINT dpi = 96;
    HWND btnGenKeys = nullptr;
    HWND cmbLength = nullptr;
    HWND labInstructions = nullptr;
    HWND labWarning = nullptr;
    HWND Panel2 = nullptr;
    HWND Label1 = nullptr;
    HWND txtPublicKey = nullptr;
    HWND Label2 = nullptr;
    HWND txtPrivateKey = nullptr;
    HWND tabLanguage = nullptr;
    HWND tips = nullptr;
    HWND focused = nullptr; // restored when the window is activated again
    HFONT font = nullptr;
    HFONT boldFont = nullptr;
    HFONT warningFont = nullptr; // the window's, or smaller where the warning needs it to fit one line
    HBRUSH editBrush = nullptr;
    bool failureShown = false;
    bool sizeTyped = false; // the size box's text was typed, not picked
    std::unique_ptr<SecretClipboard> clipboard;
    WNDPROC editProcedure = nullptr;

    // A generation in progress, and a close asked for during it.
    std::thread worker;
    bool generating = false;
    bool asking = false;
    bool closeAsked = false;
    // A change seen while the worker owns the core: read once it is done.
    bool reloadAfterGenerating = false;
    std::unique_ptr<FolderWatch> watch;
};

} // namespace win32window
