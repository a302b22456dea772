#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

// What the display check leaves behind; it must outlive the application.
struct DisplayProbe {
    // The platform list without the entries that cannot connect; argv may
    // point into it.
    std::string platform;
    // The check's own X connection, held until Qt has made its own: a server
    // that ends or resets with its last client (-terminate, xinit) stays up.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x11{nullptr, &xcb_disconnect};
};

// Qt aborts with a core dump and a page of text when the display it picks is
// missing or gone; this answers in one line naming what was tried instead.
// Returns that line, or nothing when Qt can start. Follows Qt's own reading of
// QT_QPA_PLATFORM, -platform and -display; without a platform named, picks
// Wayland or X11 for Qt from what is reachable.
std::optional<std::string> DisplayProblem(int argc, char **argv, DisplayProbe &probe);
