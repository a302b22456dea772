#pragma once

// The key window's control ids, by which a test program finds them too.
namespace win32window {

enum ControlId : int {
    IdGenKeys = 101,
    IdLength = 102,
    IdInstructions = 103,
    IdPanel = 104,
    IdLabel1 = 105,
    IdPublicKey = 106,
    IdLabel2 = 107,
    IdPrivateKey = 108,
    IdTabs = 109,
    IdWarning = 110, // the note on a weak pair, over the instruction; hidden without one
};

// The window class, which a test program looks for.
inline constexpr wchar_t WindowClass[] = L"TarvelinKeyWindow";

} // namespace win32window
