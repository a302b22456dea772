#pragma once

#include "KeyWindow.h"
#include "SecretClipboard.h"

#include <windows.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace win32window {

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
    void SetTip(HWND control, const std::string &text);
    void btnGenKeysClick();
    void GenerationDone(window::GenerateOutcome outcome);
    bool Ask(const window::Question &question);
    int Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }
    LRESULT ControlColour(HDC dc, HWND control, bool editMessage);
    void DrawTab(const DRAWITEMSTRUCT &item);

    struct Colours {
        COLORREF hotLight, grayText, btnText, gray, error, selectedTabText, tabText;
    };
    static Colours ReadableColours();

    window::KeyWindow core;
    Colours colours = ReadableColours();
    HWND hwnd = nullptr;
    UINT dpi = 96;
    HWND btnGenKeys = nullptr;
    HWND cmbLength = nullptr;
    HWND labInstructions = nullptr;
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
};

} // namespace win32window
