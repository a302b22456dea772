#pragma once

// Where the key window's controls are: pixels of the client area at 96 dpi,
// as the Qt window places them and the Win32 one scales them to its monitor.

namespace window {

struct Point {
    int left = 0, top = 0;
};

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    constexpr int Right() const { return left + width; }
    constexpr int Bottom() const { return top + height; }
};

namespace layout {

// The controls fill the top 149 pixels, with one margin below.
inline constexpr int ClientWidth = 535;
inline constexpr int ClientHeight = 157;

inline constexpr Rect GenKeys{8, 8, 75, 25};
inline constexpr Rect Length{8, 39, 75, 21};
inline constexpr Rect Instructions{89, 8, 438, 49};
inline constexpr Rect Panel{8, 63, 519, 66};
// Inside the panel; the labels take the size of their text.
inline constexpr Point Label1{13, 13};
inline constexpr Point Label2{13, 39};
inline constexpr Rect PublicKey{74, 10, 436, 21};
inline constexpr Rect PrivateKey{74, 36, 436, 21};
inline constexpr Rect Tabs{8, 126, 519, 23};

// A panel label ends before the edits, whatever the font.
inline constexpr int LabelWidth = PublicKey.left - Label1.left - 1;

// Tahoma, 8 points: 11 pixels at 96 dpi; a text that does not fit is set
// down to 9.
inline constexpr int FontPixels = 11;
inline constexpr int SmallestFontPixels = 9;

// The note on a weak pair's size, `used` high, over the instruction, which
// keeps the rest of `room` (the instruction's place, in any unit).
struct Notes {
    Rect warning, instruction;
};
constexpr Notes PlaceNotes(Rect room, int used)
{
    return {{room.left, room.top, room.width, used}, {room.left, room.top + used, room.width, room.height - used}};
}

} // namespace layout

} // namespace window
