/*
 * Runs the key window on plain Win32: Procedure receives the messages, Handle sorts them, and the
 * core's KeyView is drawn into the controls. Three threads take part: the window's own, a worker
 * for one generation, and the FolderWatch's, and the last two reach the window by posting
 * messages. While `generating` is set the core belongs to the worker, so reloads, tab redraws and
 * closing wait for GenerationDone, which joins it. Controls, fonts and layout must be made in that
 * order, since each step uses what the one before it made.
 */
#include "KeyWindowWin32.h"

#include "Colours.h"
#include "ControlIds.h"
#include "Layout.h"
#include "SystemHandles.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace win32window {

namespace {

constexpr UINT GenerationDoneMessage = WM_APP + 1; // wParam: the outcome
constexpr UINT AskMessage = WM_APP + 2;            // lParam: an AskRequest
constexpr UINT FilesChangedMessage = WM_APP + 3;   // from the FolderWatch
// The id handed to SecretClipboard, and the one Handle compares with when WM_TIMER comes.
constexpr UINT_PTR ClipboardTimer = 1;
constexpr wchar_t PanelClass[] = L"TarvelinPanel";
// No sizing border and no maximize box, since the layout is fixed. Layout passes the same style to
// AdjustWindowRectExForDpi, so a style changed in only one place would give a wrong client size.
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// The drop-down list's room below the size box's field, at 96 dpi.
constexpr int SizeListHeight = 120;

window::Rgb System(int index)
{
    const COLORREF colour = ::GetSysColor(index);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// A COLORREF keeps red in its lowest byte: {255, 128, 0} becomes 0x000080FF.
COLORREF Ref(window::Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

} // namespace

// The window's colours by their system names, each kept readable against
// what it is drawn on, as the Qt window keeps them.
MainWindow::Colours MainWindow::ReadableColours()
{
    // The colours are told apart by position alone, so another order here would compile and swap
    // them.
    return window::ReadableColours({System(COLOR_BTNFACE), System(COLOR_BTNTEXT), System(COLOR_BTNHIGHLIGHT),
                                    System(COLOR_WINDOW), System(COLOR_WINDOWTEXT), System(COLOR_HOTLIGHT),
                                    System(COLOR_GRAYTEXT)});
}

namespace {

// Carries a question from the worker to the window's thread. It lives on the worker's stack and
// points at the caller's question, which holds because the worker blocks on the future until the
// answer is set.
struct AskRequest {
    const window::Question *question;
    std::promise<bool> answer;
};

std::wstring Wide(const std::string &utf8)
{
    std::wstring wide;
    // The core's texts are UTF-8, odd bytes of a file name already written out as \xNN.
    files::ToWide(utf8, wide);
    return wide;
}

std::string Utf8(const std::wstring &wide) { return files::ToUtf8(wide); }

// Tooltips break lines at CR LF.
std::wstring TipText(const std::string &utf8)
{
    std::wstring text;
    for (const wchar_t c : Wide(utf8)) {
        // A line feed gains a carriage return before it, so a text of two lines separated by LF
        // leaves with CR LF between them.
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    return text;
}

std::wstring TextOf(HWND control)
{
    // The extra character is room for the terminating zero, which GetWindowTextW writes but does
    // not count. Resizing to its return value drops the zero, and an empty control gives an empty
    // string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Makes a control with no place or size yet; Layout gives it both. For a child window the menu
// parameter carries the control id, hence the cast.
HWND Child(HWND parent, const wchar_t *className, const wchar_t *text, DWORD style, int id, DWORD exStyle = 0)
{
    return ::CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

// Measures in the font passed in, not the one the control has, so PlaceNotes can try a font before
// setting it. The result is the size on one line, without wrapping.
SIZE TextSize(HWND control, HFONT font, const std::wstring &text)
{
    SIZE size{};
    HDC dc = ::GetDC(control);
    // The old font is selected back before the device context is released, since a font still
    // selected into one cannot be deleted properly.
    const HGDIOBJ old = ::SelectObject(dc, font);
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
}

} // namespace

// Opens a change handle for each folder that can be watched and passes over the others. With none,
// no thread is started.
FolderWatch::FolderWatch(HWND window, UINT message, const std::vector<std::wstring> &folders)
    : window(window), message(message), stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    for (const std::wstring &folder : folders) {
        // Names made, removed and renamed, and writes in place.
        const HANDLE change = ::FindFirstChangeNotificationW(
            folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
        if (change != INVALID_HANDLE_VALUE)
            changes.push_back(std::make_unique<Change>(change));
    }
    // Started last, because Run reads `changes` without a lock and the list must be complete by
    // then.
    if (stop && !changes.empty())
        thread = std::thread([this] { Run(); });
}

FolderWatch::~FolderWatch()
{
    // The thread waits on handles this object holds, so it has to be stopped and joined before the
    // members go.
    if (thread.joinable()) {
        ::SetEvent(stop.get());
        thread.join();
    }
}

void FolderWatch::Run()
{
    // The stop event comes first because WaitForMultipleObjects reports the lowest signalled
    // index: a stop wins over folder changes that arrive at the same moment.
    std::vector<HANDLE> waited{stop.get()};
    for (const auto &change : changes)
        waited.push_back(change->handle);
    // Folders that can no longer be watched are dropped below, and the thread ends when just the
    // stop event is left.
    while (waited.size() > 1) {
        const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, INFINITE);
        // With two folders there are three handles: 0 is the stop event, 1 and 2 are folders.
        // WAIT_FAILED, 0xFFFFFFFF, lies past the end and leaves through the second test.
        if (woken == WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + waited.size())
            return; // stopped, or no wait is possible any more
        // A change handle stays signalled until it is armed again, so skipping that would make the
        // loop spin. It is armed before the message is posted, so a change made while the window
        // reads the files wakes the thread again.
        const std::size_t at = woken - WAIT_OBJECT_0;
        // A folder that went away tells no more.
        if (!::FindNextChangeNotification(waited[at]))
            waited.erase(waited.begin() + static_cast<std::ptrdiff_t>(at));
        // Only the change that turns `posted` from false to true sends a message, so ten writes in
        // a burst post one while the flag stays set.
        if (!posted.exchange(true))
            ::PostMessageW(window, message, 0, 0);
    }
}

MainWindow::MainWindow(const std::vector<std::string> &arguments) : core(arguments) {}

MainWindow::~MainWindow()
{
    // The watch goes first so that its thread posts nothing more. The worker uses `core` through
    // this object and must be joined too: destroying a std::thread that is still joinable ends the
    // program.
    watch.reset();
    if (worker.joinable())
        worker.join();
    // These may be null: Create can stop before the fonts are made, and the warning font and the
    // brush are made on first need.
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(font), static_cast<HGDIOBJ>(boldFont), static_cast<HGDIOBJ>(warningFont),
                           static_cast<HGDIOBJ>(editBrush)})
        if (object)
            ::DeleteObject(object);
}

// Registers both window classes, makes the window and its controls, and fills them from the core.
// It gives false when a class or the main window cannot be made. It is meant to run once, as
// registering the same class name again fails.
bool MainWindow::Create(HINSTANCE instance, int show)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                          ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is given as its index plus one, so that index 0 is not
    // taken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = WindowClass;
    if (!::RegisterClassExW(&windowClass))
        return false;
    // The panel shares the window's background and cursor; its procedure, icons and name are its
    // own.
    WNDCLASSEXW panelClass = windowClass;
    panelClass.lpfnWndProc = PanelProcedure;
    panelClass.hIcon = panelClass.hIconSm = nullptr;
    panelClass.lpszClassName = PanelClass;
    if (!::RegisterClassExW(&panelClass))
        return false;

    // `this` travels as the creation parameter, and Procedure stores it at WM_NCCREATE. Handle
    // therefore already runs for messages sent during this call, before any control exists. The
    // size is provisional, as Layout sets the real one.
    hwnd = ::CreateWindowExW(0, WindowClass, Wide(window::Caption).c_str(), WindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             window::layout::ClientWidth, window::layout::ClientHeight, nullptr, nullptr, instance, this);
    if (!hwnd)
        return false;
    // GetDpiForWindow gives 0 when it cannot answer; 96, the unscaled value, is the floor.
    dpi = std::max(::GetDpiForWindow(hwnd), 96u);
    // Made before the private key's edit, whose procedure copies through it.
    clipboard = std::make_unique<SecretClipboard>(hwnd, ClipboardTimer);
    CreateControls();
    // The fonts must exist before Layout, which measures the labels with them.
    MakeFonts();
    SetIcons();
    Layout();

    // FormCreate: the size box names the stored pair's size, then the view.
    ShowInitialSize();
    RefreshKeyView(0);
    // The key files' folders, each once, as Windows names them in full.
    std::vector<std::wstring> folders;
    for (const std::string &path : {core.PublicFile(), core.PrivateFile()}) {
        std::wstring full(MAX_PATH, L'\0');
        wchar_t *name = nullptr;
        for (;;) {
            // When the buffer is too small the length returned counts the terminating zero,
            // otherwise it does not. A full path of 300 characters gives 301 for a buffer of 260,
            // then 300 for one of 301, and 300 < 301 ends the loop.
            const DWORD length = ::GetFullPathNameW(Wide(path).c_str(), static_cast<DWORD>(full.size()), full.data(), &name);
            if (length < full.size()) {
                // `name` points at the file name inside the buffer, so cutting there leaves the
                // folder with its trailing backslash: C:\keys\a.txt becomes C:\keys\.
                full.resize(name ? static_cast<std::size_t>(name - full.data()) : length);
                break;
            }
            full.resize(length);
        }
        // The comparison is exact. Two spellings of one folder that differ in case are both
        // watched, which costs a second handle but still leads to the same message.
        if (!full.empty() && std::find(folders.begin(), folders.end(), full) == folders.end())
            folders.push_back(full);
    }
    watch = std::make_unique<FolderWatch>(hwnd, FilesChangedMessage, folders);

    ::ShowWindow(hwnd, show);
    // Shown, the box has its final frame.
    FitSizeBox();
    ::UpdateWindow(hwnd);
    ::SetFocus(::GetNextDlgTabItem(hwnd, nullptr, FALSE));
    return true;
}

// The order of creation is the tab order, so moving a line here changes how Tab walks through the
// window.
void MainWindow::CreateControls()
{
    btnGenKeys = Child(hwnd, WC_BUTTONW, Wide(window::GenerateButton).c_str(), WS_TABSTOP | BS_DEFPUSHBUTTON, IdGenKeys);
    // CBS_DROPDOWN lets a size be typed as well as picked, which is why `sizeTyped` is tracked.
    cmbLength = Child(hwnd, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, IdLength);
    // The box is not sorted, so an item's index here is its index in SizeItems. The core's
    // default, initial and chosen sizes all rely on that match.
    for (const std::string &item : window::SizeItems())
        ::SendMessageW(cmbLength, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    ::SendMessageW(cmbLength, CB_SETCURSEL, window::DefaultSizeIndex, 0);
    // Paths are shown as they are: an & is no mnemonic, and a long name wraps.
    labInstructions = Child(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL | SS_NOTIFY, IdInstructions);
    // Its text is its name to screen readers: "Warning: ..." as drawn.
    labWarning = Child(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, IdWarning);
    ::ShowWindow(labWarning, SW_HIDE);
    // The panel is a control parent, so Tab walks into its edits.
    Panel2 = Child(hwnd, PanelClass, L"", WS_CLIPCHILDREN, IdPanel, WS_EX_CONTROLPARENT);
    ::SetWindowLongPtrW(Panel2, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The labels and edits are children of the panel, so their notifications and colour requests
    // reach PanelProcedure first, which passes them on.
    Label1 = Child(Panel2, WC_STATICW, Wide(window::PublicKeyLabel).c_str(), SS_LEFT | SS_NOPREFIX, IdLabel1);
    // Ordinary single-line edits, as the Qt window has them.
    txtPublicKey = Child(Panel2, WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, IdPublicKey, WS_EX_CLIENTEDGE);
    Label2 = Child(Panel2, WC_STATICW, Wide(window::PrivateKeyLabel).c_str(), SS_LEFT | SS_NOPREFIX, IdLabel2);
    txtPrivateKey = Child(Panel2, WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, IdPrivateKey, WS_EX_CLIENTEDGE);
    // An edit holds 32,767 characters unless told; a 16384-bit private key runs to about 33,000.
    for (HWND edit : {txtPublicKey, txtPrivateKey})
        ::SendMessageW(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    // The private key's copies go through SecretClipboard.
    ::SetWindowLongPtrW(txtPrivateKey, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The edit's own procedure is kept for the messages PrivateEditProcedure does not handle
    // itself. The user data is set before the switch because the new procedure uses it from its
    // first message on, without testing for null.
    editProcedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(txtPrivateKey, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PrivateEditProcedure)));
    // Owner-drawn, for the selected tab's own colour.
    tabLanguage = Child(hwnd, WC_TABCONTROLW, L"", WS_TABSTOP | TCS_BOTTOM | TCS_OWNERDRAWFIXED | TCS_FOCUSONBUTTONDOWN,
                        IdTabs);
    // A tab's index is the notation number RefreshKeyView is given, so the order of NotationTabs
    // decides what each tab shows.
    int index = 0;
    for (const char *caption : window::NotationTabs) {
        std::wstring text = Wide(caption);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        ::SendMessageW(tabLanguage, TCM_INSERTITEMW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&item));
    }
    // Made in tab order, which is the order of the z-order: the tab strip's
    // upper edge is under the key panel's lower one, from which it hangs.

    tips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                             0, hwnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // With TTF_IDISHWND a tool is known by its control's handle, and TTF_SUBCLASS lets the tooltip
    // see that control's mouse messages itself. SetTip can change the text of these four controls
    // only, as no others are registered.
    for (HWND control : {cmbLength, labInstructions, txtPublicKey, txtPrivateKey}) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = const_cast<wchar_t *>(L"");
        ::SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    std::string note;
    for (const std::string &line : window::SizeNote())
        note += (note.empty() ? "" : "\n") + line;
    SetTip(cmbLength, note);
}

void MainWindow::MakeFonts()
{
    // Runs again when the dpi changes. The old fonts are deleted before the new ones are handed
    // out, so a control using them that is missing from the lists below would keep a dead handle.
    for (HFONT *made : {&font, &boldFont}) {
        if (*made)
            ::DeleteObject(*made);
        // Tahoma, 8 points: -11 pixels at 96 dpi.
        *made = ::CreateFontW(-Scale(window::layout::FontPixels), 0, 0, 0, made == &boldFont ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                              DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    }
    // Before the font, which sizes the tabs again.
    ::SendMessageW(tabLanguage, TCM_SETPADDING, 0, MAKELPARAM(Scale(10), Scale(3)));
    // The instruction is left out because its font depends on `failureShown`. FALSE asks for no
    // redraw: the window is either not shown yet or invalidated as a whole afterwards.
    for (HWND control : {btnGenKeys, cmbLength, Label1, txtPublicKey, Label2, txtPrivateKey, tabLanguage, tips})
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SendMessageW(labInstructions, WM_SETFONT, reinterpret_cast<WPARAM>(failureShown ? boldFont : font), FALSE);
    ::SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, Scale(420));
}

void MainWindow::SetIcons()
{
    // The icon's sizes for this monitor, from the .ico's own images.
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const auto &[which, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
        const int side = ::GetSystemMetricsForDpi(metric, dpi);
        auto *icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0));
        // Without an image of this size the icon already set stays.
        if (!icon)
            continue;
        // WM_SETICON gives back the icon set before, which this method loaded and must destroy;
        // otherwise each change of dpi would leak two. The first time there is none.
        if (const auto old = reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_SETICON, static_cast<WPARAM>(which),
                                                                     reinterpret_cast<LPARAM>(icon))))
            ::DestroyIcon(old);
    }
}

void MainWindow::FitSizeBox()
{
    // Its frame around the field is not the same before and after the first
    // change, so the field is set until the box has the height.
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT combo{};
        ::GetWindowRect(cmbLength, &combo);
        // Item -1 means the box's field rather than an entry of its list.
        const LRESULT field = ::SendMessageW(cmbLength, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        // A box 2 pixels too tall with a field of 15 gives -2, so the field is set to 13 and the
        // box measured again. After four tries the height is taken as it is.
        const int off = Scale(window::layout::Length.height) - (combo.bottom - combo.top);
        if (off == 0 || field <= 0)
            break;
        ::SendMessageW(cmbLength, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field + off);
    }
}

// Places the controls from the 96-dpi design, then sizes the window around them. Create and
// WM_DPICHANGED call it, both with `dpi` and the fonts already up to date.
void MainWindow::Layout()
{
    const auto place = [this](HWND control, const window::Rect &rect) {
        const window::Rect at = Scaled(rect);
        ::SetWindowPos(control, nullptr, at.left, at.top, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(btnGenKeys, window::layout::GenKeys);
    // A drop-down combo box is as tall as its font makes it; its field is set to the box's height.
    const window::Rect length = Scaled(window::layout::Length);
    ::SetWindowPos(cmbLength, nullptr, length.left, length.top, length.width, length.height + Scale(SizeListHeight),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The height given above includes the drop-down list, so the height of the field has to be set
    // on its own.
    FitSizeBox();
    PlaceNotes();
    place(Panel2, window::layout::Panel);
    // The labels take the size of their text.
    for (const auto &[label, at] : {std::pair{Label1, window::layout::Label1}, std::pair{Label2, window::layout::Label2}}) {
        const SIZE size = TextSize(label, font, TextOf(label));
        ::SetWindowPos(label, nullptr, Scale(at.left), Scale(at.top), size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    place(txtPublicKey, window::layout::PublicKey);
    place(txtPrivateKey, window::layout::PrivateKey);
    place(tabLanguage, window::layout::Tabs);

    // The call turns the client area into the whole window and moves left and top below zero, so
    // the width is right minus left and not just right.
    RECT frame{0, 0, Scale(window::layout::ClientWidth), Scale(window::layout::ClientHeight)};
    ::AdjustWindowRectExForDpi(&frame, WindowStyle, FALSE, 0, dpi);
    ::SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

// Divides the notes' room between the warning and the instruction. Without a warning `used` stays
// 0 and the warning's label is hidden.
void MainWindow::PlaceNotes()
{
    // Read back from the label rather than passed in, so that Layout can place the notes again
    // after a change of dpi.
    const std::wstring text = TextOf(labWarning);
    const window::Rect notes = Scaled(window::layout::Instructions);
    int used = 0;
    if (!text.empty()) {
        // One line where a font down to 9 pixels allows, as the Qt window fits it.
        for (int pixels = window::layout::FontPixels; pixels >= window::layout::SmallestFontPixels; --pixels) {
            if (warningFont)
                ::DeleteObject(warningFont);
            // The label may still hold the font just deleted; it is given the new one right after
            // the loop.
            warningFont = ::CreateFontW(-Scale(pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                        DEFAULT_PITCH | FF_SWISS, L"Tahoma");
            // If even the smallest font is too wide, that font is kept and the text wraps.
            if (TextSize(labWarning, warningFont, text).cx <= notes.width)
                break;
        }
        ::SendMessageW(labWarning, WM_SETFONT, reinterpret_cast<WPARAM>(warningFont), FALSE);
        // DT_CALCRECT draws nothing: it keeps the width and sets `bottom` to the height of the
        // wrapped text. In a room 60 pixels high, a text that needs 40 is held to 30.
        RECT room{0, 0, notes.width, 0};
        HDC dc = ::GetDC(labWarning);
        const HGDIOBJ old = ::SelectObject(dc, warningFont);
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &room, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::ReleaseDC(labWarning, dc);
        // At most half the room: the instruction keeps two lines.
        used = std::min<int>(room.bottom, notes.height / 2);
    }
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    const window::layout::Notes placed = window::layout::PlaceNotes(notes, used);
    for (const auto &[control, at] : {std::pair{labWarning, placed.warning}, std::pair{labInstructions, placed.instruction}})
        ::SetWindowPos(control, nullptr, at.left, at.top, at.width, at.height, flags);
    ::ShowWindow(labWarning, text.empty() ? SW_HIDE : SW_SHOWNA);
}

// RefreshKeyView calls this on each redraw, a change of tab included. An unchanged text returns at
// once, so the note does not flicker and a screen reader is not told of it again.
void MainWindow::ShowWarning(const std::string &text)
{
    const std::wstring wide = Wide(text);
    if (wide == TextOf(labWarning))
        return;
    ::SetWindowTextW(labWarning, wide.c_str());
    // PlaceNotes measures the label's own text, so it has to follow the change of that text.
    PlaceNotes();
    ::InvalidateRect(labWarning, nullptr, TRUE);
    ::InvalidateRect(labInstructions, nullptr, TRUE);
    // Told to screen readers as it appears, once the window is up.
    if (!wide.empty() && ::IsWindowVisible(hwnd))
        ::NotifyWinEvent(EVENT_SYSTEM_ALERT, labWarning, OBJID_CLIENT, CHILDID_SELF);
}

// Selects the list item for the core's initial size, or shows the size as plain text when the list
// has none for it.
void MainWindow::ShowInitialSize()
{
    const window::SizeShown size = core.InitialSize();
    ::SendMessageW(cmbLength, CB_SETCURSEL, static_cast<WPARAM>(size.index), 0);
    // An index of -1 clears the selection and the field, and the text is then written in.
    if (size.index < 0)
        ::SetWindowTextW(cmbLength, Wide(size.text).c_str());
    // Cleared last, so that a text set here does not count as typed by the user.
    sizeTyped = false;
}

// Must not run while a generation does, as it reads and changes the core; both callers see to
// that.
void MainWindow::ReloadKeyFiles()
{
    // Asked before Reload changes the answer: the size box is set again if a pair was shown before
    // or is shown now.
    const bool pairShown = core.ShowsPair();
    if (!core.Reload())
        return;
    // The size box is disabled while a pair shows: setting it as start-up
    // does then takes no choice of the user's.
    if (pairShown || core.ShowsPair())
        ShowInitialSize();
    RefreshKeyView(static_cast<int>(::SendMessageW(tabLanguage, TCM_GETCURSEL, 0, 0)));
    KeepFocusUsable();
}

void MainWindow::KeepFocusUsable()
{
    // Disabling a control does not move the focus off it, and the keyboard would then reach
    // nothing. The button is preferred, otherwise the first tab stop takes the focus.
    const HWND focus = ::GetFocus();
    if (!focus || !::IsWindowEnabled(focus))
        ::SetFocus(::IsWindowEnabled(btnGenKeys) ? btnGenKeys : ::GetNextDlgTabItem(hwnd, nullptr, FALSE));
}

// The tool is found by the pair of window and control handle, which must be the same pair
// CreateControls registered.
void MainWindow::SetTip(HWND control, const std::string &text)
{
    std::wstring wide = TipText(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    ::SendMessageW(tips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Draws the core's state in one notation. It decides which controls are enabled, so callers that
// may disable the focused control see to the focus afterwards.
void MainWindow::RefreshKeyView(int notation)
{
    const window::KeyView view = core.View(notation);
    ::EnableWindow(btnGenKeys, view.canGenerate);
    ::EnableWindow(cmbLength, view.canGenerate);
    // The edits are written only when the view has both texts; otherwise they keep what they show.
    if (view.publicText && view.privateText) {
        // The pairs hold pointers, so building the list makes no further copies of the key texts.
        for (const auto &[edit, text] : {std::pair{txtPublicKey, &*view.publicText}, std::pair{txtPrivateKey, &*view.privateText}}) {
            ::SetWindowTextW(edit, Wide(*text).c_str());
            // Show where the key text starts, not where it ends.
            ::SendMessageW(edit, EM_SETSEL, 0, 0);
            ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
        }
    }
    ShowWarning(view.warning);
    ShowInstruction(view);
}

void MainWindow::ShowInstruction(const window::KeyView &view)
{
    // `failureShown` also picks the colour in ControlColour and the font in MakeFonts, so it has
    // to follow the view before the label is painted again.
    if (failureShown != view.failure) {
        failureShown = view.failure;
        ::SendMessageW(labInstructions, WM_SETFONT, reinterpret_cast<WPARAM>(failureShown ? boldFont : font), FALSE);
    }
    ::SetWindowTextW(labInstructions, Wide(view.instruction).c_str());
    ::InvalidateRect(labInstructions, nullptr, TRUE);
    SetTip(labInstructions, view.instruction + "\n\n" + view.where);
    SetTip(txtPublicKey, view.publicDescription);
    SetTip(txtPrivateKey, view.privateDescription + "\n\n" + window::PrivateCopyNote());
    if (view.failure)
        ::NotifyWinEvent(EVENT_SYSTEM_ALERT, labInstructions, OBJID_CLIENT, CHILDID_SELF);
}

// Starts a generation on the worker and returns at once, so the window keeps answering;
// GenerationDone finishes the work.
void MainWindow::btnGenKeysClick()
{
    // A complete pair, or a key file that must not be replaced, is never replaced.
    if (generating || !::IsWindowEnabled(btnGenKeys))
        return;
    // CB_GETCURSEL gives -1 when no item is selected. `sizeTyped` goes along so that a typed size
    // can be told from a picked one.
    const int current = static_cast<int>(::SendMessageW(cmbLength, CB_GETCURSEL, 0, 0));
    const window::SizeChoice size = window::ChosenSize(Utf8(TextOf(cmbLength)), current, sizeTyped);
    // The box names the size being made as its item does.
    if (size.item >= 0) {
        ::SendMessageW(cmbLength, CB_SETCURSEL, static_cast<WPARAM>(size.item), 0);
        sizeTyped = false;
    }
    // The core is the worker's until it is done: nothing here reads it meanwhile.
    generating = true;
    ::EnableWindow(btnGenKeys, FALSE);
    ::EnableWindow(cmbLength, FALSE);
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    // `bits` is captured by value because this method returns while the thread runs. Assigning to
    // a thread that is still joinable would end the program; the `generating` test above and the
    // join in GenerationDone prevent that.
    worker = std::thread([this, bits = size.bits] {
        // Runs on the worker: the message box belongs to the window's thread, so the question is
        // posted there and the answer awaited.
        const auto ask = [this](const window::Question &question) {
            AskRequest request{&question, {}};
            std::future<bool> answer = request.answer.get_future();
            // If the message cannot be posted nobody will answer, and waiting would block for
            // good, so it counts as a no.
            if (!::PostMessageW(hwnd, AskMessage, 0, reinterpret_cast<LPARAM>(&request)))
                return false;
            return answer.get();
        };
        // Posting the outcome is the worker's last act, after its last use of the core.
        const window::GenerateOutcome outcome = core.Generate(bits, ask);
        ::PostMessageW(hwnd, GenerationDoneMessage, static_cast<WPARAM>(outcome), 0);
    });
}

void MainWindow::GenerationDone(window::GenerateOutcome outcome)
{
    // The worker has already posted its last message, so this wait is short. It comes before
    // `generating` is cleared, because clearing that hands the core back to the window.
    worker.join();
    generating = false;
    // "No" changes nothing: the view is drawn again as it was.
    RefreshKeyView(static_cast<int>(::SendMessageW(tabLanguage, TCM_GETCURSEL, 0, 0)));
    // Straight to the new key: the button and the size box are disabled.
    if (outcome == window::GenerateOutcome::Generated)
        ::SetFocus(txtPublicKey);
    else
        KeepFocusUsable();
    // What another program did meanwhile; the window's own files read back as shown.
    if (std::exchange(reloadAfterGenerating, false))
        ReloadKeyFiles();
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::SetCursorPos(cursor.x, cursor.y); // takes the busy cursor away without waiting for the mouse to move
    // Kept for the end, as WM_DESTROY is handled inside DestroyWindow and clears the edits and the
    // watch used above.
    if (closeAsked)
        ::DestroyWindow(hwnd);
}

bool MainWindow::Ask(const window::Question &question)
{
    // MessageBoxW runs a message loop of its own, so Handle is entered again while the question is
    // open. The flag keeps WM_SETCURSOR from showing the busy cursor then.
    asking = true;
    const std::wstring text = Wide(question.text + "\n\n" + question.informative);
    // "No" is the default button, so pressing Enter without reading replaces nothing.
    const int answer = ::MessageBoxW(hwnd, text.c_str(), Wide(window::Caption).c_str(),
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    asking = false;
    // A box that could not be shown gives 0, which counts as a no as well.
    return answer == IDYES;
}

// Sets the text colours on the device context and returns the brush for the background, as the
// WM_CTLCOLOR messages expect. `editMessage` is true for edit and list box messages, false for
// static ones.
LRESULT MainWindow::ControlColour(HDC dc, HWND control, bool editMessage)
{
    // Made on first use and kept, as Windows does not free a brush returned from here.
    // WM_SYSCOLORCHANGE drops it, so the next request makes one in the new colour.
    if (!editBrush)
        editBrush = ::CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    if (control == txtPublicKey || control == txtPrivateKey) {
        ::SetTextColor(dc, Ref(colours.gray));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(editBrush);
    }
    // The field one types in is a child of the combo box, so the handle received is usually not
    // `cmbLength` itself.
    if (::GetParent(control) == cmbLength || control == cmbLength) {
        // Disabled, it keeps the system's grey.
        if (!editMessage || !::IsWindowEnabled(cmbLength))
            return ::DefWindowProcW(hwnd, editMessage ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                    reinterpret_cast<LPARAM>(control));
        ::SetTextColor(dc, Ref(colours.btnText));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(editBrush);
    }
    if (control == labInstructions)
        ::SetTextColor(dc, Ref(failureShown ? colours.error : colours.hotLight));
    else if (control == labWarning)
        ::SetTextColor(dc, Ref(colours.warning));
    else
        ::SetTextColor(dc, Ref(colours.grayText)); // the window's own font colour
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    // A system brush is shared and must not be deleted, unlike `editBrush`.
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

void MainWindow::DrawTab(const DRAWITEMSTRUCT &item)
{
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_BTNHIGHLIGHT : COLOR_BTNFACE));
    // Room for 15 characters and the terminating zero; a longer caption would be cut.
    wchar_t caption[16]{};
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = caption;
    tab.cchTextMax = 16;
    ::SendMessageW(tabLanguage, TCM_GETITEMW, item.itemID, reinterpret_cast<LPARAM>(&tab));
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, Ref(selected ? colours.selectedTabText : colours.tabText));
    // A copy, because DrawTextW takes a rectangle it may change and `item` is const.
    RECT text = item.rcItem;
    ::DrawTextW(item.hDC, caption, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

LRESULT CALLBACK MainWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE brings the pointer given to CreateWindowExW. Messages that come before it, such
    // as WM_GETMINMAXINFO, find no object and go to the default procedure.
    if (message == WM_NCCREATE) {
        auto *self = static_cast<MainWindow *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        // Set here already, because Handle passes `hwnd` on to the default procedure before
        // CreateWindowExW has returned it to Create.
        self->hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<MainWindow *>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->Handle(message, wParam, lParam) : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Notifications from the panel's edits arrive here too and match no case. Editing the size
    // marks it as typed, and picking one from the list takes the mark away.
    case WM_COMMAND:
        if (LOWORD(wParam) == IdGenKeys && HIWORD(wParam) == BN_CLICKED)
            btnGenKeysClick();
        else if (LOWORD(wParam) == IdLength && HIWORD(wParam) == CBN_EDITCHANGE)
            sizeTyped = true;
        else if (LOWORD(wParam) == IdLength && HIWORD(wParam) == CBN_SELCHANGE)
            sizeTyped = false;
        return 0;
    case WM_NOTIFY: {
        const auto *header = reinterpret_cast<const NMHDR *>(lParam);
        // Drawn again at the end of a generation, from the tab then selected.
        if (header->idFrom == IdTabs && header->code == TCN_SELCHANGE && !generating)
            RefreshKeyView(static_cast<int>(::SendMessageW(tabLanguage, TCM_GETCURSEL, 0, 0)));
        return 0;
    }
    case DM_GETDEFID: // Enter presses "Gen Keys"
        return MAKELRESULT(IdGenKeys, DC_HASDEFID);
    case WM_DRAWITEM:
        if (wParam == IdTabs) {
            DrawTab(*reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
            return TRUE;
        }
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message != WM_CTLCOLORSTATIC);
    case WM_SETCURSOR:
        // TRUE ends the handling; otherwise the default procedure would put the class's arrow back
        // at the next mouse move.
        if (generating && !asking) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    // Remembers the focused control when the window is left and restores it on return, unless it
    // was disabled meanwhile. The default procedure would give the focus to the window itself.
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            focused = ::GetFocus();
        else if (focused && ::IsWindowEnabled(focused))
            ::SetFocus(focused);
        return 0;
    case WM_SYSCOLORCHANGE:
        colours = ReadableColours();
        if (editBrush)
            ::DeleteObject(editBrush);
        editBrush = nullptr;
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_DPICHANGED: {
        // The new dpi comes first, since the fonts, icons and layout are all computed from it. At
        // 150 percent it is 144.
        dpi = HIWORD(wParam);
        MakeFonts();
        SetIcons();
        Layout();
        // Only the position is taken from the suggestion; Layout has already set the size from the
        // design.
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_TIMER:
        if (wParam == ClipboardTimer)
            clipboard->TakeBack();
        return 0;
    case AskMessage: {
        auto *request = reinterpret_cast<AskRequest *>(lParam);
        // Setting the answer lets the worker go on, and the request on its stack may be gone at
        // once, so it must not be touched after this.
        request->answer.set_value(Ask(*request->question));
        return 0;
    }
    case GenerationDoneMessage:
        GenerationDone(static_cast<window::GenerateOutcome>(wParam));
        return 0;
    case FilesChangedMessage:
        // Before reading: a change from now on is told again.
        if (watch)
            watch->Seen();
        // However many changes come during a generation, they leave one flag and lead to one
        // reload.
        if (generating)
            reloadAfterGenerating = true;
        else
            ReloadKeyFiles();
        return 0;
    case WM_CLOSE:
        // The worker may be waiting for an answer: the window goes when it is done.
        if (generating)
            closeAsked = true;
        else
            ::DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        // Resetting the watch joins its thread, so nothing is posted to a window that is gone. The
        // clipboard is cleared here while the window it was given still exists.
        watch.reset();
        clipboard->TakeBack();
        // No key text outlives the window in its edits.
        ::SetWindowTextW(txtPublicKey, L"");
        ::SetWindowTextW(txtPrivateKey, L"");
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::PanelProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint has the background erased with the class brush first, so the raised edge is
        // drawn on top of it.
        HDC dc = ::BeginPaint(hwnd, &paint);
        RECT edge;
        ::GetClientRect(hwnd, &edge);
        ::DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
        ::EndPaint(hwnd, &paint);
        return 0;
    }
    // What its controls tell their parent goes to the window.
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        // Sent rather than posted, because the colour messages need the brush the window returns.
        return ::SendMessageW(::GetParent(hwnd), message, wParam, lParam);
    default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK MainWindow::PrivateEditProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<MainWindow *>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Puts the selected characters on the clipboard through SecretClipboard. `end` is exclusive,
    // so 2 to 5 copies three characters; an empty selection leaves the clipboard as it was.
    const auto copySelection = [self, hwnd] {
        DWORD start = 0, end = 0;
        ::SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        const std::wstring text = TextOf(hwnd);
        if (start < end && end <= text.size())
            self->clipboard->Put(text.substr(start, end - start));
    };
    switch (message) {
    // Every way the edit copies: Ctrl+C, Ctrl+Insert, its menu.
    case WM_COPY:
    // A cut copies but removes nothing, since the message does not reach the edit's own procedure.
    case WM_CUT:
        copySelection();
        return 0;
    case WM_CHAR:
        if (wParam == 0x03) { // Ctrl+C
            copySelection();
            return 0;
        }
        break;
    case WM_KEYDOWN:
        // GetKeyState is negative while the key is held down.
        if (wParam == VK_INSERT && ::GetKeyState(VK_CONTROL) < 0) {
            copySelection();
            return 0;
        }
        break;
    case WM_CONTEXTMENU: {
        // A menu of its own: the edit's would copy past this procedure on some systems.
        ::SetFocus(hwnd);
        HMENU menu = ::CreatePopupMenu();
        DWORD start = 0, end = 0;
        ::SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        ::AppendMenuW(menu, MF_STRING | (start < end ? 0 : MF_GRAYED), 1, L"&Copy");
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING | (::GetWindowTextLengthW(hwnd) > 0 ? 0 : MF_GRAYED), 2, L"Select &All");
        // The casts keep the sign, as a monitor left of the main one has negative coordinates:
        // 0xFFF6 is -10 and not 65526.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (lParam == -1) { // from the keyboard
            at = {0, 0};
            ::ClientToScreen(hwnd, &at);
        }
        // TPM_RETURNCMD makes the call return the chosen item's id instead of sending a command; 0
        // means the menu was dismissed.
        const int chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
        ::DestroyMenu(menu);
        if (chosen == 1)
            copySelection();
        else if (chosen == 2)
            ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
    }
    default:
        break;
    }
    // Typing, selecting, painting and the rest stay with the edit. CallWindowProcW is needed
    // because the stored value may be a handle rather than a plain function address.
    return ::CallWindowProcW(self->editProcedure, hwnd, message, wParam, lParam);
}

} // namespace win32window
