// tarvelin.exe driven as a user would, from a second process: started in a
// fresh directory, its window found, every control read back, "Gen Keys"
// pressed, the tabs clicked, the question answered, the key files checked
// with the same readers the window uses.

#include "ControlIds.h"
#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"
#include "KeyWindow.h"
#include "TestSupport.h"
#include "SystemHandles.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace win32window;

namespace {

// Generous: a 2048-bit pair under Wine on a loaded 2-core machine.
constexpr std::chrono::seconds Patience{120};

// Polls the condition every 20 ms until it holds or Patience runs out. The condition runs at least
// once and often many times, so it must bear repeating; some callers also use it to store what
// they found, as the constructor of KeyWindowProcess does with the window.
bool WaitFor(const std::function<bool()> &condition)
{
    // The steady clock, so that setting the system's time during a run neither cuts the wait short
    // nor stretches it.
    const auto end = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        // Past the deadline the condition gets one last look: on a loaded machine much time can
        // pass between the check above and this one, and a state reached meanwhile still counts.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Utf8(const std::wstring &wide) { return files::ToUtf8(wide); }

// Asks the control itself by message, because GetWindowTextW does not fetch the text of a control
// in another process. A window that does not answer gives "(no answer)" rather than an empty
// string, so a comparison with "" cannot pass by mistake.
std::string TextOf(HWND control)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 30000, &length))
        return "(no answer)";
    // WM_GETTEXT counts the terminating null in the buffer's size but not in its answer:
    // "Tarvelin" has length 8, gets a buffer of 9, and the answer 8 cuts the string back to its
    // text. If this second message gets no answer, got stays 0 and the result is empty.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          30000, &got);
    text.resize(got);
    return Utf8(text);
}

// Waits for the control to handle the message, so what it changes is in place when this returns.
// The wait ends after 30 seconds, or sooner if the window hangs, which keeps a stuck program from
// blocking the test run; the result is then 0.
LRESULT Send(HWND control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(control, message, wParam, lParam, SMTO_ABORTIFHUNG, 30000, &result);
    return static_cast<LRESULT>(result);
}

std::wstring ClassOf(HWND control)
{
    // Zeroed, so that a failed call gives an empty class name, which matches none of those looked
    // for. The 64 includes the terminating null.
    wchar_t name[64]{};
    ::GetClassNameW(control, name, 64);
    return name;
}

// Windows copies a combo box item's text across processes.
std::string ItemText(HWND combo, int index)
{
    // An index out of range makes the box answer CB_ERR, which is -1; raised to 0, it still leaves
    // room for the null. "1024 bits" has length 9 and gets 10 characters, and c_str() below drops
    // the null again.
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(Send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index)), 0)) + 1, L'\0');
    Send(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    return Utf8(text.c_str());
}

LONG_PTR Style(HWND control) { return ::GetWindowLongPtrW(control, GWL_STYLE); }

// tarvelin.exe started in `dir`, with its window found; closed at the end.
class KeyWindowProcess {
public:
    // Starts the program and returns once its window is visible. A failed start, an early exit or
    // a timeout does not throw but shows as a null Window(), so a test checks that before it uses
    // anything else here. The arguments are wide, to carry names that no code page holds.
    KeyWindowProcess(const std::filesystem::path &dir, const std::wstring &arguments = {})
    {
        wchar_t self[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        // In the build tree: tests/win32/ beside app/win32/.
        const std::filesystem::path program =
            std::filesystem::path(std::wstring(self, length)).parent_path() / ".." / ".." / "app" / "win32" / "tarvelin.exe";
        // Takes the ".." steps out of the path: build/tests/win32/../../app/win32 becomes
        // build/app/win32.
        program_ = program.lexically_normal().wstring();
        // With no application name given, CreateProcessW takes the program from this line, so the
        // path is quoted in case it holds spaces. The string must be writable, since
        // CreateProcessW may change the buffer while it parses.
        std::wstring line = L"\"" + program_ + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup, &info))
            return;
        // Held for as long as this object lives: while a handle is open, Windows does not give the
        // process id to another process, so FindOwn and Remote can rely on processId.
        process = files::Handle(info.hProcess);
        // Not needed for anything here; owning it closes it at the end of the constructor.
        const files::Handle thread(info.hThread);
        processId = info.dwProcessId;
        // An exit ends the wait as well, so a program that fails at start-up costs a moment and
        // not the full two minutes.
        WaitFor([this] {
            window = FindOwn(WindowClass);
            return (window != nullptr && ::IsWindowVisible(window)) || Exited();
        });
    }
    // For tests that leave early through an ASSERT; after a successful Close() the process has
    // exited and nothing is done here. The form is a local of the test and the directory a member
    // of the fixture, so the process is ended before its directory object is destroyed.
    ~KeyWindowProcess()
    {
        if (process && !Exited()) {
            if (window)
                ::PostMessageW(window, WM_CLOSE, 0, 0);
            // A program that does not close within a minute is ended by force, so that it cannot
            // outlive its test.
            if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
                ::TerminateProcess(process.get(), 99);
        }
    }
    KeyWindowProcess(const KeyWindowProcess &) = delete;
    KeyWindowProcess &operator=(const KeyWindowProcess &) = delete;

    HWND Window() const { return window; }
    const std::wstring &Program() const { return program_; }
    HWND Control(int id) const
    {
        // GetDlgItem looks at direct children alone, and some controls are children of the panel.
        // The window is tried first, then the panel; null means that neither has the id. Tests
        // that care about the level check GetParent themselves.
        HWND control = ::GetDlgItem(window, id);
        return control ? control : ::GetDlgItem(::GetDlgItem(window, IdPanel), id);
    }
    // A wait of zero milliseconds only asks for the state: a process handle is signalled once the
    // process has ended.
    bool Exited() const { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }

    // Closes the window as its close box does; the exit status, or nothing when it does not end.
    std::optional<DWORD> Close()
    {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        // WM_CLOSE is posted, so the end has to be waited for. When it does not come, the
        // destructor posts the message again and then ends the process by force.
        if (!WaitFor([this] { return Exited(); }))
            return std::nullopt;
        DWORD status = 0;
        ::GetExitCodeProcess(process.get(), &status);
        return status;
    }

    // A top-level window of this process of the class given.
    HWND FindOwn(const wchar_t *className) const
    {
        // EnumWindows takes a plain function pointer, so the lambda below cannot capture; what it
        // looks for and what it finds travel in this struct through the LPARAM.
        struct Search {
            DWORD id;
            const wchar_t *className;
            HWND found;
        } search{processId, className, nullptr};
        ::EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto *s = reinterpret_cast<Search *>(param);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(hwnd, &owner);
                // The process id matters as much as the class: the dialog class "#32770", for one,
                // is shared by the dialogs of every program on the desktop.
                if (owner == s->id && ClassOf(hwnd) == s->className && ::IsWindowVisible(hwnd)) {
                    s->found = hwnd;
                    // FALSE stops the enumeration, so the first match is the one kept.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Memory in the window's process, for the messages that carry a pointer
    // Windows does not copy across processes.
    template <class Answer>
    Answer Remote(HWND control, UINT message, WPARAM wParam, const std::function<void(Answer &, char *remote)> &prepare)
    {
        // The answer makes a round trip: prepared here, copied into the window's process, filled
        // in there by the control, copied back. It is moved as raw bytes, so Answer must be a
        // plain struct, and it must fit the block below. If the process or the memory cannot be
        // had, a zeroed answer is returned.
        Answer answer{};
        // VM_OPERATION is what allocating and freeing need, and writing needs it together with
        // VM_WRITE; VM_READ is for copying the answer back.
        const files::Handle target(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
        if (!target)
            return answer;
        constexpr std::size_t size = 4096;
        auto *remote = static_cast<char *>(::VirtualAllocEx(target.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE));
        if (!remote)
            return answer;
        // Prepared with the block's address in the other process, because a pointer inside the
        // answer is followed there and would mean nothing if it pointed into this one.
        prepare(answer, remote);
        ::WriteProcessMemory(target.get(), remote, &answer, sizeof answer, nullptr);
        // Sent, not posted: the control must have filled in the answer before it is read back and
        // the block is freed.
        Send(control, message, wParam, reinterpret_cast<LPARAM>(remote));
        ::ReadProcessMemory(target.get(), remote, &answer, sizeof answer, nullptr);
        ::VirtualFreeEx(target.get(), remote, 0, MEM_RELEASE);
        return answer;
    }

    std::string TabCaption(int tab)
    {
        // The item and its text buffer travel as one block, so the text comes back in the same
        // read as the struct.
        struct Item {
            TCITEMW item;
            wchar_t text[64];
        };
        const auto got = Remote<Item>(Control(IdTabs), TCM_GETITEMW, static_cast<WPARAM>(tab), [](Item &item, char *remote) {
            item.item.mask = TCIF_TEXT;
            // The address the buffer will have in the window's process: the start of the block
            // plus the offset of text. After the copy back it still points there, so the caption
            // is read from got.text and not through pszText.
            item.item.pszText = reinterpret_cast<wchar_t *>(remote + offsetof(Item, text));
            item.item.cchTextMax = 64;
        });
        return Utf8(std::wstring(got.text, wcsnlen(got.text, 63)));
    }

    RECT TabRect(int tab)
    {
        // The control only writes this struct, so there is nothing to prepare. The rectangle is in
        // the tab control's client coordinates, which is what ClickTab needs for its mouse
        // messages.
        return Remote<RECT>(Control(IdTabs), TCM_GETITEMRECT, static_cast<WPARAM>(tab), [](RECT &, char *) {});
    }

    void ClickTab(int tab)
    {
        const RECT rect = TabRect(tab);
        // The middle of the tab: one from 2 to 42 across and 2 to 20 down is clicked at 22, 11.
        // Both messages are posted, so the real mouse is not involved and the tab may not have
        // changed yet on return; callers wait for the change.
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        ::PostMessageW(Control(IdTabs), WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(Control(IdTabs), WM_LBUTTONUP, 0, at);
    }

private:
    std::wstring program_;
    files::Handle process;
    DWORD processId = 0;
    // Null until a visible window has been found, and again null if the program exits before
    // showing one.
    HWND window = nullptr;
};

// What the user sees of the window.
struct View {
    bool generateEnabled;
    bool sizeEnabled;
    std::string sizeText;
    std::string publicText;
    std::string privateText;
    std::string instructions;
};

// Each field is fetched by a call of its own, so a View taken while the window is changing can mix
// old and new values. Tests wait for the change they expect and take the View they check after
// that. The values are listed in the order of View's members, which the compiler cannot check
// between fields of the same type.
View ViewOf(const KeyWindowProcess &form)
{
    return {::IsWindowEnabled(form.Control(IdGenKeys)) != FALSE, ::IsWindowEnabled(form.Control(IdLength)) != FALSE,
            TextOf(form.Control(IdLength)),                     TextOf(form.Control(IdPublicKey)),
            TextOf(form.Control(IdPrivateKey)),                 TextOf(form.Control(IdInstructions))};
}

// The paths must be spelled as the window shows them: the bare names when none were given,
// otherwise as on the command line.
std::string DeleteInstruction(const std::string &publicPath, const std::string &privatePath)
{
    return "You must delete the key files before generating new keys: " + publicPath + ", " + privatePath;
}

// A control's rectangle in its parent's client area.
RECT PlaceOf(HWND control)
{
    // GetWindowRect answers in screen coordinates. A null source window means the screen to
    // MapWindowPoints, and the 2 makes it treat the RECT as two points, its top left and bottom
    // right corners.
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

// Each test gets a new fixture object and so a directory of its own, in which it starts the
// program; the bare names public.key and private.key are then found there.
class WindowTest : public ::testing::Test {
protected:
    TempDir dir;
    keys::KeyBlob Read(const char *name) { return ReadBytes(dir / name); }
};

TEST_F(WindowTest, AnEmptyStartShowsEveryControlWhereAndAsTheQtWindowHasIt)
{
    KeyWindowProcess form(dir.path());
    ASSERT_NE(form.Window(), nullptr) << "no window";
    EXPECT_EQ(TextOf(form.Window()), "Tarvelin");
    // Its icon and manifest, read from the program as Windows reads them.
    {
        // Loaded as data and not as code: nothing in the program runs, its resources can just be
        // looked up.
        const HMODULE program = ::LoadLibraryExW(form.Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(program, nullptr);
        for (const int side : {16, 24, 32, 48, 64, 256}) {
            HANDLE icon = ::LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0);
            EXPECT_NE(icon, nullptr) << side;
            ICONINFO info{};
            // GetIconInfo hands out copies of the icon's two bitmaps that belong to the caller,
            // hence the two DeleteObject calls besides DestroyIcon.
            if (icon && ::GetIconInfo(static_cast<HICON>(icon), &info)) {
                BITMAP bitmap{};
                ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
                EXPECT_EQ(bitmap.bmWidth, side);
                ::DeleteObject(info.hbmColor);
                ::DeleteObject(info.hbmMask);
            }
            if (icon)
                ::DestroyIcon(static_cast<HICON>(icon));
        }
        HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
        ASSERT_NE(found, nullptr);
        // A resource has no terminating null, so its length comes from SizeofResource. The string
        // copies the bytes, which are gone after FreeLibrary.
        const std::string manifest(static_cast<const char *>(::LockResource(::LoadResource(program, found))),
                                   ::SizeofResource(program, found));
        // These are looked up as exact substrings, so the manifest's quotes, spacing and order of
        // attributes count too.
        for (const char *setting : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
                                    ">PerMonitorV2</dpiAwareness>", ">true/pm</dpiAware>"})
            EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
        ::FreeLibrary(program);
    }

    // Each control: its class, text and kind.
    struct Expected {
        int id;
        const wchar_t *className;
        const char *text; // nullptr: not checked here
        LONG_PTR style;   // bits that must be set
    };
    // SS_NOPREFIX makes a static show an ampersand as it is instead of underlining the next
    // letter, which matters for a text that can name paths.
    const Expected controls[] = {
        {IdGenKeys, L"Button", "Gen Keys", WS_TABSTOP | BS_DEFPUSHBUTTON},
        {IdLength, L"ComboBox", "1024 bits", WS_TABSTOP | CBS_DROPDOWN},
        {IdInstructions, L"Static", "Please generate private and public keys", SS_NOPREFIX},
        {IdLabel1, L"Static", "Public Key", SS_NOPREFIX},
        {IdPublicKey, L"Edit", "", WS_TABSTOP | ES_AUTOHSCROLL},
        {IdLabel2, L"Static", "Private Key", SS_NOPREFIX},
        {IdPrivateKey, L"Edit", "", WS_TABSTOP | ES_AUTOHSCROLL},
        {IdTabs, L"SysTabControl32", nullptr, WS_TABSTOP | TCS_BOTTOM},
    };
    for (const Expected &c : controls) {
        SCOPED_TRACE(c.id);
        HWND control = form.Control(c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), c.className);
        EXPECT_TRUE(::IsWindowVisible(control));
        EXPECT_TRUE(::IsWindowEnabled(control));
        // Checks that the listed bits are set and lets others be set besides.
        EXPECT_EQ(Style(control) & c.style, c.style);
        if (c.text) {
            EXPECT_EQ(TextOf(control), c.text);
        }
    }
    // Ordinary single-line edits, as on Linux: not read-only.
    for (const int id : {IdPublicKey, IdPrivateKey}) {
        EXPECT_EQ(Style(form.Control(id)) & (ES_MULTILINE | ES_READONLY), 0) << id;
    }
    // No warning without a weak pair.
    ASSERT_NE(form.Control(IdWarning), nullptr);
    EXPECT_FALSE(::IsWindowVisible(form.Control(IdWarning)));
    // Control() finds a child at either level, so that the edits really sit in the panel is
    // checked apart.
    EXPECT_EQ(::GetParent(form.Control(IdPublicKey)), form.Control(IdPanel));
    EXPECT_EQ(::GetParent(form.Control(IdPrivateKey)), form.Control(IdPanel));

    // The size box's items and the tabs, in order.
    HWND size = form.Control(IdLength);
    // An ASSERT, because the loop below indexes the items by this count.
    ASSERT_EQ(Send(size, CB_GETCOUNT), 3);
    const std::vector<std::string> items = window::SizeItems();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ItemText(size, i), items[static_cast<std::size_t>(i)]);
    // The index counts from 0, so 1 is the second size, the "1024 bits" checked above; the next
    // test picks 2 for 2048 bits.
    EXPECT_EQ(Send(size, CB_GETCURSEL), 1);
    HWND tabs = form.Control(IdTabs);
    ASSERT_EQ(Send(tabs, TCM_GETITEMCOUNT), 3);
    EXPECT_EQ(form.TabCaption(0), "C++");
    EXPECT_EQ(form.TabCaption(1), "Delphi");
    EXPECT_EQ(form.TabCaption(2), "ASCII");
    EXPECT_EQ(Send(tabs, TCM_GETCURSEL), 0);

    // The design's geometry at 96 dpi, scaled to the window's.
    const int dpi = static_cast<int>(::GetDpiForWindow(form.Window()));
    ASSERT_GE(dpi, 96);
    // Position and size are rounded apart and then added, which can differ from rounding the far
    // edge at once. At 144 dpi the size box's top 39 becomes 59 and its height 21 becomes 32, so
    // its bottom is 91, while 60 scaled directly would give 90.
    const auto scaled = [dpi](int left, int top, int width, int height) {
        return RECT{::MulDiv(left, dpi, 96), ::MulDiv(top, dpi, 96), ::MulDiv(left, dpi, 96) + ::MulDiv(width, dpi, 96),
                    ::MulDiv(top, dpi, 96) + ::MulDiv(height, dpi, 96)};
    };
    RECT client{};
    ::GetClientRect(form.Window(), &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, ::MulDiv(535, dpi, 96));
    EXPECT_EQ(client.bottom, ::MulDiv(157, dpi, 96));
    // Each place is relative to the control's own parent, as PlaceOf gives it: the two edits are
    // measured from the panel's corner, the rest from the window's.
    const std::pair<int, RECT> places[] = {
        {IdGenKeys, scaled(8, 8, 75, 25)},      {IdLength, scaled(8, 39, 75, 21)},
        {IdInstructions, scaled(89, 8, 438, 49)}, {IdPanel, scaled(8, 63, 519, 66)},
        {IdPublicKey, scaled(74, 10, 436, 21)},  {IdPrivateKey, scaled(74, 36, 436, 21)},
        {IdTabs, scaled(8, 126, 519, 23)},
    };
    for (const auto &[id, expected] : places) {
        SCOPED_TRACE(id);
        const RECT at = PlaceOf(form.Control(id));
        EXPECT_EQ(at.left, expected.left);
        EXPECT_EQ(at.top, expected.top);
        EXPECT_EQ(at.right, expected.right);
        // Wine's drop-down combo box keeps a field no lower than its font
        // makes it: two pixels over the design's 21.
        if (id == IdLength) {
            // At 96 dpi the design's bottom is 39 + 21 = 60, and 60 to 62 passes.
            EXPECT_GE(at.bottom, expected.bottom);
            EXPECT_LE(at.bottom, expected.bottom + ::MulDiv(2, dpi, 96));
        } else {
            EXPECT_EQ(at.bottom, expected.bottom);
        }
    }
    // The labels sit at 13, 13 and 13, 39 in the panel and end before the edits.
    for (const auto &[id, top] : {std::pair{IdLabel1, 13}, std::pair{IdLabel2, 39}}) {
        const RECT at = PlaceOf(form.Control(id));
        EXPECT_EQ(at.left, ::MulDiv(13, dpi, 96));
        EXPECT_EQ(at.top, ::MulDiv(top, dpi, 96));
        EXPECT_LT(at.right, ::MulDiv(74, dpi, 96));
    }

    // Tab reaches the controls in this order, into the panel and out again;
    // Enter presses "Gen Keys".
    std::vector<int> order;
    HWND at = form.Control(IdGenKeys);
    // Five stops and one step more, to see that the order wraps round to "Gen Keys".
    // GetNextDlgTabItem goes into the panel only if the panel has the WS_EX_CONTROLPARENT style,
    // so this checks that as well.
    for (int step = 0; step < 6; ++step) {
        order.push_back(::GetDlgCtrlID(at));
        at = ::GetNextDlgTabItem(form.Window(), at, FALSE);
    }
    EXPECT_EQ(order, (std::vector<int>{IdGenKeys, IdLength, IdPublicKey, IdPrivateKey, IdTabs, IdGenKeys}));
    // The answer holds the default button's id in its low word and DC_HASDEFID in its high word.
    EXPECT_EQ(Send(form.Window(), DM_GETDEFID), MAKELRESULT(IdGenKeys, DC_HASDEFID));

    // Switching tabs while no pair shows changes nothing that shows.
    form.ClickTab(2);
    ASSERT_TRUE(WaitFor([&] { return Send(tabs, TCM_GETCURSEL) == 2; }));
    const View view = ViewOf(form);
    EXPECT_TRUE(view.generateEnabled && view.sizeEnabled);
    EXPECT_EQ(view.publicText, "");
    EXPECT_EQ(view.instructions, window::GenerateInstruction());

    // What is typed into an edit stays there.
    ::PostMessageW(form.Control(IdPublicKey), WM_CHAR, L'x', 1);
    // The character was posted and arrives some time later, so the text is waited for.
    EXPECT_TRUE(WaitFor([&] { return TextOf(form.Control(IdPublicKey)) == "x"; })) << TextOf(form.Control(IdPublicKey));

    EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
    // Starting, switching tabs, typing and closing leave no file behind.
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{});
}

TEST_F(WindowTest, GenKeysWritesThePairTheTabsShowItsNotationsAndASecondStartKeepsIt)
{
    {
        KeyWindowProcess form(dir.path());
        ASSERT_NE(form.Window(), nullptr);
        HWND size = form.Control(IdLength);
        // CB_SETCURSEL makes the box send no CBN_SELCHANGE, so the window is not told of the
        // choice. The 2048-bit pair checked below shows that the box's state at the click is what
        // counts.
        Send(size, CB_SETCURSEL, 2);
        ASSERT_EQ(TextOf(size), "2048 bits");
        ::PostMessageW(form.Control(IdGenKeys), BM_CLICK, 0, 0);
        const std::string done = DeleteInstruction("public.key", "private.key");
        // The click was posted, so the test is not held up while the keys are made. The new
        // instruction is the sign that the pair is done, and the files are not read before it.
        ASSERT_TRUE(WaitFor([&] { return ViewOf(form).instructions == done; })) << ViewOf(form).instructions;

        const pair::KeyPairFiles stored = pair::LoadKeyPair((dir / "public.key").string(), (dir / "private.key").string());
        EXPECT_EQ(stored.state, pair::KeyPairState::CompletePair);
        EXPECT_EQ(keys::GetKeyLength(stored.privateKey), 2048);
        // For 2048 bits this is 20 + 256 = 276 bytes, and the private key's is 20 + 1152 = 1172.
        EXPECT_EQ(stored.publicKey.size(), 20u + 2048 / 8);
        EXPECT_EQ(stored.privateKey.size(), 20u + 9 * 2048 / 16);
        // The two files the window tells the user to delete are ones Explorer shows.
        for (const char *name : {"public.key", "private.key"}) {
            const DWORD attributes = ::GetFileAttributesW((dir.path() / name).c_str());
            // INVALID_FILE_ATTRIBUTES has every bit set, so a missing file would also look hidden
            // in the next check; this one tells the two apart.
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
            EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name << ": " << attributes;
        }
        View view = ViewOf(form);
        EXPECT_FALSE(view.generateEnabled);
        EXPECT_FALSE(view.sizeEnabled);
        EXPECT_EQ(view.sizeText, "2048 bits");
        // The second argument is the tab's index, with 0 for C++, the tab selected at the start.
        EXPECT_EQ(view.publicText, notation::RenderKey(stored.publicKey, 0).value());
        EXPECT_EQ(view.privateText, notation::RenderKey(stored.privateKey, 0).value());

        // Each tab, clicked, shows both keys in its notation.
        for (const int tab : {1, 2, 0}) {
            // Tab 0 is selected at first, so the order 1, 2, 0 makes each click a real change and
            // ends where it began.
            SCOPED_TRACE(tab);
            form.ClickTab(tab);
            const std::string publicText = notation::RenderKey(stored.publicKey, tab).value();
            ASSERT_TRUE(WaitFor([&] { return TextOf(form.Control(IdPublicKey)) == publicText; }));
            EXPECT_EQ(TextOf(form.Control(IdPrivateKey)), notation::RenderKey(stored.privateKey, tab).value());
            EXPECT_EQ(Send(form.Control(IdTabs), TCM_GETCURSEL), tab);
            EXPECT_EQ(TextOf(form.Control(IdInstructions)), done);
        }
        EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
    }
    // Read after the first program has ended: these bytes are what the second start must show and
    // leave alone.
    const keys::KeyBlob publicKey = Read("public.key"), privateKey = Read("private.key");

    // Started again: the pair is shown, and cannot be replaced.
    KeyWindowProcess again(dir.path());
    ASSERT_NE(again.Window(), nullptr);
    const View view = ViewOf(again);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_FALSE(view.sizeEnabled);
    EXPECT_EQ(view.sizeText, "2048 bits");
    EXPECT_EQ(view.publicText, notation::RenderKey(publicKey, 0).value());
    EXPECT_EQ(view.privateText, notation::RenderKey(privateKey, 0).value());
    EXPECT_EQ(view.instructions, DeleteInstruction("public.key", "private.key"));
    ::PostMessageW(again.Control(IdGenKeys), BM_CLICK, 0, 0);
    // The click above and the WM_CLOSE go through the same message queue in order, so the window
    // has dealt with the click before it closes. The bytes compared below would show a pair
    // replaced by it.
    EXPECT_EQ(again.Close(), std::optional<DWORD>(0));
    EXPECT_EQ(Read("public.key"), publicKey);
    EXPECT_EQ(Read("private.key"), privateKey);
}

TEST_F(WindowTest, TwoPathsOnTheCommandLineAreTheKeyFilesAndAreNamedAsGiven)
{
    keys::KeyBlob privateKey, publicKey;
    // The private key comes first in this call, the public key second. The first entry of
    // KeySizeFlags gives the 512 bits checked below.
    ASSERT_TRUE(keys::GenerateKeyPair(privateKey, publicKey, keys::KeySizeFlags[0]));
    // A name beyond the system's code page: the path goes in as UTF-16.
    const std::wstring publicName = L"cl\u00e9 \u516c.pub";
    WriteBytes(dir.path() / publicName, publicKey);
    WriteBytes(dir / "a.prv", privateKey);
    // The x after the two paths is an extra argument that must not change which files are shown.
    KeyWindowProcess form(dir.path(), L"\"" + publicName + L"\" a.prv x");
    ASSERT_NE(form.Window(), nullptr);
    const View view = ViewOf(form);
    EXPECT_EQ(view.sizeText, "512 bits");
    EXPECT_EQ(view.publicText, notation::RenderKey(publicKey, 0).value());
    EXPECT_EQ(view.instructions, DeleteInstruction(Utf8(publicName), "a.prv"));
    // The weak size's note as a warning apart, over the instruction, in its room.
    HWND warning = form.Control(IdWarning);
    EXPECT_TRUE(::IsWindowVisible(warning));
    EXPECT_EQ(TextOf(warning), "Warning: 512-bit RSA can be factored in hours; use 2048 bits or more for anything that matters.");
    // Note and instruction share the 49 units of height that the instruction has alone when there
    // is no warning. At 96 dpi the note starts at 8, the instruction begins no higher than the
    // note's end, and ends at 57.
    const RECT note = PlaceOf(warning), instruction = PlaceOf(form.Control(IdInstructions));
    const int dpi = static_cast<int>(::GetDpiForWindow(form.Window()));
    EXPECT_EQ(note.left, instruction.left);
    EXPECT_EQ(note.top, ::MulDiv(8, dpi, 96));
    EXPECT_GT(note.bottom, note.top);
    EXPECT_LE(note.bottom, instruction.top);
    EXPECT_EQ(instruction.bottom, ::MulDiv(8 + 49, dpi, 96));
    EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
}

// tarvelin-cli.exe, beside the window in the build tree, run in `dir`; its exit status.
DWORD RunCli(const std::filesystem::path &dir, const std::wstring &arguments)
{
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path program =
        std::filesystem::path(std::wstring(self, length)).parent_path() / ".." / ".." / "cli" / "tarvelin-cli.exe";
    std::wstring line = L"\"" + program.lexically_normal().wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &startup,
                          &info))
        return 999;
    const files::Handle process(info.hProcess), thread(info.hThread);
    // 998 stands for a program that did not end in two minutes, 999 above for one that did not
    // start. Callers compare the status with 0, so both fail there and the number printed tells
    // which it was.
    if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0)
        return 998;
    DWORD status = 0;
    ::GetExitCodeProcess(process.get(), &status);
    return status;
}

// The window follows its key files while it is open: deleted by another
// program, it offers to generate as at start-up; written by tarvelin-cli.exe,
// it shows the pair as at start-up. Also with the two files in two folders.
TEST_F(WindowTest, TheWindowFollowsItsKeyFilesAsAnotherProgramChangesThem)
{
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    // First the default names in one folder, then a pair split over the two folders, so that a
    // change in either has to be noticed.
    const std::pair<std::string, std::string> layouts[] = {{"public.key", "private.key"}, {"a\\k.pub", "b\\k.prv"}};
    for (const auto &[pub, prv] : layouts) {
        SCOPED_TRACE(pub);
        // Widens character by character, which is right only because these names are plain ASCII.
        const std::wstring names = L"--public " + std::wstring(pub.begin(), pub.end()) + L" --private "
                                   + std::wstring(prv.begin(), prv.end());
        ASSERT_EQ(RunCli(dir.path(), L"generate --bits 512 " + names), 0u);
        // The default pair is opened without arguments, as in an ordinary start; the other pair
        // has to be named.
        const bool named = pub != "public.key";
        KeyWindowProcess form(dir.path(), named ? std::wstring(pub.begin(), pub.end()) + L" " + std::wstring(prv.begin(), prv.end())
                                                : std::wstring());
        ASSERT_NE(form.Window(), nullptr);
        ASSERT_FALSE(ViewOf(form).generateEnabled);
        EXPECT_EQ(ViewOf(form).sizeText, "512 bits");
        EXPECT_TRUE(::IsWindowVisible(form.Control(IdWarning)));

        std::filesystem::remove(dir / pub);
        std::filesystem::remove(dir / prv);
        // Waits for the button and the size box together, since the window does not enable them in
        // one step.
        ASSERT_TRUE(WaitFor([&] { return ViewOf(form).generateEnabled && ViewOf(form).sizeEnabled; }))
            << "the deletion was not seen: " << ViewOf(form).instructions;
        View view = ViewOf(form);
        EXPECT_EQ(view.instructions, window::GenerateInstruction());
        EXPECT_EQ(view.publicText, "");
        EXPECT_EQ(view.privateText, "");
        // The box showed 512 bits for the deleted pair, so 1024 here means that it was reset and
        // not just enabled.
        EXPECT_EQ(view.sizeText, "1024 bits") << "the size box as at start-up";
        EXPECT_FALSE(::IsWindowVisible(form.Control(IdWarning)));

        ASSERT_EQ(RunCli(dir.path(), L"generate --bits 2048 " + names), 0u);
        const keys::KeyBlob publicKey = ReadBytes(dir / pub), privateKey = ReadBytes(dir / prv);
        const std::string publicText = notation::RenderKey(publicKey, 0).value();
        // A disabled button would fit any pair; the text of the new public key shows that it is
        // this one.
        ASSERT_TRUE(WaitFor([&] { return !ViewOf(form).generateEnabled && TextOf(form.Control(IdPublicKey)) == publicText; }))
            << "the new pair was not seen: " << ViewOf(form).instructions;
        view = ViewOf(form);
        EXPECT_FALSE(view.sizeEnabled);
        EXPECT_EQ(view.sizeText, "2048 bits");
        EXPECT_EQ(view.privateText, notation::RenderKey(privateKey, 0).value());
        EXPECT_EQ(view.instructions, DeleteInstruction(pub, prv));
        EXPECT_FALSE(::IsWindowVisible(form.Control(IdWarning)));

        // Rewritten in place, the same file: no folder entry changes.
        {
            // Share mode 0 keeps others from opening the file until the block ends and closes the
            // handle, so the window cannot read it while it is empty. TRUNCATE_EXISTING empties
            // the file that is there and fails if there is none, instead of creating a new one.
            const files::Handle file(::CreateFileW((dir / pub).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(file);
            DWORD written = 0;
            ASSERT_TRUE(::WriteFile(file.get(), "abc", 3, &written, nullptr));
        }
        const std::string damaged = pub + " holds 3 bytes that are not a key, not the public key blob of " + prv + ".";
        ASSERT_TRUE(WaitFor([&] { return ViewOf(form).instructions.find(damaged) != std::string::npos; }))
            << ViewOf(form).instructions;
        // The bytes of "abc" as numbers: a file that holds no key is still shown byte by byte in
        // the tab's notation.
        EXPECT_EQ(TextOf(form.Control(IdPublicKey)), "unsigned char key[] = {97,98,99}");
        EXPECT_FALSE(ViewOf(form).generateEnabled);
        EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
        // The window reports the damaged file but leaves it, and the private key beside it, as
        // they are.
        EXPECT_EQ(ReadBytes(dir / pub), (keys::KeyBlob{'a', 'b', 'c'}));
        EXPECT_EQ(ReadBytes(dir / prv), privateKey);
        // Clears this layout's files before the next one is generated.
        std::filesystem::remove(dir / pub);
        std::filesystem::remove(dir / prv);
    }
}

// A private key kept encrypted beside its public blob, as tarvelin-cli.exe
// export --passout writes it: the public key shows, the private edit stays
// empty, the instruction says why, and nothing is generated over it.
TEST_F(WindowTest, AnEncryptedPrivateKeyIsShownAsAPairWithoutItsText)
{
    ASSERT_EQ(RunCli(dir.path(), L"generate --bits 1024"), 0u);
    WriteBytes(dir / "pass", keys::KeyBlob{'s', 'e', 'c', 'r', 'e', 't', '\n'});
    ASSERT_EQ(RunCli(dir.path(), L"export --key private --passout file:pass -o key.p8"), 0u);
    const keys::KeyBlob publicKey = Read("public.key"), encrypted = Read("key.p8");
    // The encrypted export takes the place of the plain private key, so both files still belong to
    // the same pair.
    WriteBytes(dir / "private.key", encrypted);
    KeyWindowProcess form(dir.path());
    ASSERT_NE(form.Window(), nullptr);
    const View view = ViewOf(form);
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_FALSE(view.sizeEnabled);
    EXPECT_EQ(view.sizeText, "1024 bits");
    EXPECT_EQ(view.publicText, notation::RenderKey(publicKey, 0).value());
    EXPECT_EQ(view.privateText, "");
    EXPECT_EQ(view.instructions, window::EncryptedPrivateNote() + " " + DeleteInstruction("public.key", "private.key"));
    EXPECT_EQ(TextOf(form.Control(IdWarning)),
              "Warning: 1024 bits is below today's minimum of 2048 bits for new keys (NIST SP 800-131A).");
    ::PostMessageW(form.Control(IdGenKeys), BM_CLICK, 0, 0);
    // Closing after the posted click gives the window the chance to act on it first; both files
    // must then still hold their old bytes.
    EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
    EXPECT_EQ(Read("private.key"), encrypted);
    EXPECT_EQ(Read("public.key"), publicKey);
}

// A file that holds something is replaced only when the user says so; "No",
// the default, which Enter gives, changes nothing.
TEST_F(WindowTest, AnIncompletePairIsAskedAboutAndNoChangesNothing)
{
    keys::KeyBlob privateKey, publicKey;
    ASSERT_TRUE(keys::GenerateKeyPair(privateKey, publicKey, keys::KeySizeFlags[0]));
    const keys::KeyBlob text = {'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const char *name;
        keys::KeyBlob privateBytes;
    };
    const Case cases[] = {{"a lone private key", privateKey}, {"a file that holds no key", text}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Does nothing when the file is not there, as in a case that starts without one.
        std::filesystem::remove(dir / "public.key");
        WriteBytes(dir / "private.key", c.privateBytes);
        // The question names the files as the window has them: by their bare names.
        pair::WriteDecision asked;
        {
            // The bare names are looked up in the current directory, so the files are read from
            // inside dir; the block keeps that change to this one call.
            const InDirectory here(dir.path());
            asked = pair::DecideNewPair(pair::ReadKeyPair("public.key", "private.key"));
        }
        // Without this verdict there would be no question to wait for below.
        ASSERT_EQ(asked.verdict, pair::WriteVerdict::Ask);

        KeyWindowProcess form(dir.path());
        ASSERT_NE(form.Window(), nullptr);
        const View before = ViewOf(form);
        EXPECT_TRUE(before.generateEnabled);
        // Enter on the focused "Gen Keys", through the window's dialog keys.
        ::PostMessageW(form.Control(IdGenKeys), WM_KEYDOWN, VK_RETURN, 1);
        ::PostMessageW(form.Control(IdGenKeys), WM_KEYUP, VK_RETURN, 0xC0000001);
        HWND box = nullptr;
        // The condition also stores the dialog it finds, so box is valid once the wait succeeds.
        // "#32770" is the window class of dialogs, message boxes included.
        ASSERT_TRUE(WaitFor([&] { return (box = form.FindOwn(L"#32770")) != nullptr; })) << "no question";
        EXPECT_EQ(TextOf(box), "Tarvelin");
        const window::Question question = window::QuestionFor(asked, "public.key");
        const std::string expected = question.text + "\n\n" + question.informative;
        EXPECT_EQ(TextOf(::GetDlgItem(box, 0xFFFF)), expected);
        ASSERT_NE(::GetDlgItem(box, IDNO), nullptr);
        // A button's type is a number in the low bits and not a set of flags, so it is masked out
        // and compared whole.
        EXPECT_EQ(Style(::GetDlgItem(box, IDNO)) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(Style(::GetDlgItem(box, IDYES)) & BS_TYPEMASK, BS_PUSHBUTTON);
        // Enter answers with the default.
        ::PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
        // The window enables the button, then the size box: both, or a
        // look in between would see the box still disabled.
        ASSERT_TRUE(WaitFor([&] {
            return !::IsWindow(box) && ::IsWindowEnabled(form.Control(IdGenKeys))
                && ::IsWindowEnabled(form.Control(IdLength));
        }));
        const View after = ViewOf(form);
        EXPECT_TRUE(after.sizeEnabled);
        EXPECT_EQ(after.instructions, before.instructions);
        EXPECT_EQ(after.publicText, "");
        EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
        EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
        EXPECT_EQ(Read("private.key"), c.privateBytes);
        // The private key is the sole entry: refusing leaves no new key, no lock file and no
        // temporary file.
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"private.key"});
    }
}

// Holds the clipboard open for as long as it lives. Only one program can have it open at a time,
// so the constructor tries again until it gets it, and a test must let go of it before the window
// has to use the clipboard.
struct Clipboard {
    Clipboard()
    {
        WaitFor([this] { return (open = ::OpenClipboard(nullptr) != FALSE); });
    }
    ~Clipboard()
    {
        // Closes only what was opened here; after a timed-out wait there is nothing to close.
        if (open)
            ::CloseClipboard();
    }
    Clipboard(const Clipboard &) = delete;
    Clipboard &operator=(const Clipboard &) = delete;
    std::optional<std::string> Text() const
    {
        // The handle stays the clipboard's own: it is locked, copied from and unlocked, but never
        // freed. Nothing is returned when the clipboard holds no text, which the tests tell apart
        // from an empty text.
        HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
        if (!data)
            return std::nullopt;
        const auto *text = static_cast<const wchar_t *>(::GlobalLock(data));
        std::string utf8 = text ? Utf8(text) : std::string();
        ::GlobalUnlock(data);
        return utf8;
    }
    std::optional<DWORD> Dword(const wchar_t *format) const
    {
        // Registering a name that is already registered gives the same number in each process, so
        // this finds the format the window used.
        HANDLE data = ::GetClipboardData(::RegisterClipboardFormatW(format));
        // Checks the size before the read, so that a shorter block is not read past its end.
        if (!data || ::GlobalSize(data) < sizeof(DWORD))
            return std::nullopt;
        const DWORD value = *static_cast<const DWORD *>(::GlobalLock(data));
        ::GlobalUnlock(data);
        return value;
    }
    bool open = false;
};

// The temporary lives until the statement ends, so the clipboard is opened, read and closed again
// in this one line.
std::optional<std::string> ClipboardText() { return Clipboard().Text(); }

void PutText(const std::wstring &text)
{
    Clipboard clipboard;
    ::EmptyClipboard();
    // Clipboard data must be in movable global memory and end in a null: "mine" takes 5 characters
    // of 2 bytes, 10 in all.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(::GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    // Once SetClipboardData succeeds the memory belongs to the system and must not be freed here;
    // only a failed call leaves it to us.
    if (!::SetClipboardData(CF_UNICODETEXT, memory))
        ::GlobalFree(memory);
}

// The copied private key is marked for clipboard history and monitors to
// leave alone, and taken back after its time or at close, but only while the
// clipboard still holds that copy.
TEST_F(WindowTest, ACopiedPrivateKeyIsKeptOutOfHistoryAndTakenBackWhileItIsStillThere)
{
    keys::KeyBlob privateKey, publicKey;
    ASSERT_TRUE(keys::GenerateKeyPair(privateKey, publicKey, keys::KeySizeFlags[0]));
    WriteBytes(dir / "public.key", publicKey);
    WriteBytes(dir / "private.key", privateKey);
    const std::string privateText = notation::RenderKey(privateKey, 0).value();
    enum class Then { Close, CopyElsewhereAndClose, Wait };
    for (const Then then : {Then::Close, Then::CopyElsewhereAndClose, Then::Wait}) {
        SCOPED_TRACE(static_cast<int>(then));
        // A short life only where it is waited out.
        ::SetEnvironmentVariableW(L"TARVELIN_CLIPBOARD_CLEAR_MS", then == Then::Wait ? L"300" : nullptr);
        // A new process gets a copy of this one's environment as it starts, so the variable is set
        // just before and removed right after. In the other two cases the null removes it, and the
        // program runs with its usual time.
        KeyWindowProcess form(dir.path());
        ::SetEnvironmentVariableW(L"TARVELIN_CLIPBOARD_CLEAR_MS", nullptr);
        ASSERT_NE(form.Window(), nullptr);
        HWND edit = form.Control(IdPrivateKey);
        // From 0 to -1 selects the whole text, so the copy is the complete private key.
        Send(edit, EM_SETSEL, 0, -1);
        Send(edit, WM_COPY);
        {
            // The block closes the clipboard before the cases below, in which the window has to
            // open it to take its copy back.
            const Clipboard clipboard;
            ASSERT_TRUE(clipboard.open);
            EXPECT_EQ(clipboard.Text(), std::optional<std::string>(privateText));
            // For this format its presence is what counts; the two below carry a value, where 0
            // means no.
            EXPECT_NE(::GetClipboardData(::RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")), nullptr);
            EXPECT_EQ(clipboard.Dword(L"CanIncludeInClipboardHistory"), std::optional<DWORD>(0));
            EXPECT_EQ(clipboard.Dword(L"CanUploadToCloudClipboard"), std::optional<DWORD>(0));
        }
        switch (then) {
        case Then::Close:
            EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
            EXPECT_EQ(ClipboardText(), std::nullopt);
            break;
        case Then::CopyElsewhereAndClose:
            // Another text replaces the key while the window is still open, so closing must leave
            // it there.
            PutText(L"mine");
            EXPECT_EQ(form.Close(), std::optional<DWORD>(0));
            EXPECT_EQ(ClipboardText(), std::optional<std::string>("mine"));
            break;
        case Then::Wait:
            // The window stays open here, so only its timer can clear the key. Each poll opens the
            // clipboard briefly and closes it before the next sleep, which leaves the window room
            // to get at it.
            EXPECT_TRUE(WaitFor([] { return ClipboardText() == std::nullopt; }));
            break;
        }
    }
}

} // namespace
