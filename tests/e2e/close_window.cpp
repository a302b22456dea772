// Closes a window as a window manager's close button does (WM_DELETE_WINDOW)
// and tells, for CLIPBOARD and PRIMARY, how each lost its owner: "given up"
// when the program cleared it itself, "held until exit" when it still owned it
// as it went (which is when Qt hands the data to a clipboard manager).
// Usage: close_window WINDOW-ID; exit status 1 if nothing settles within 20 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct CloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

struct Watched {
    const char *name;
    Atom atom;
    bool settled;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: close_window WINDOW-ID\n", stderr);
        return 2;
    }
    const std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("close_window: cannot open the display\n", stderr);
        return 1;
    }
    Display *d = display.get();
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase)) {
        std::fputs("close_window: the X server has no XFIXES\n", stderr);
        return 1;
    }

    std::vector<Watched> selections = {{"CLIPBOARD", XInternAtom(d, "CLIPBOARD", False), false},
                                       {"PRIMARY", XA_PRIMARY, false}};
    const Window root = DefaultRootWindow(d);
    for (Watched &selection : selections) {
        // One without an owner has nothing to lose.
        selection.settled = XGetSelectionOwner(d, selection.atom) == None;
        if (selection.settled)
            std::printf("%s had no owner\n", selection.name);
        XFixesSelectSelectionInput(d, root, selection.atom,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
    }

    const Window window = std::strtoul(argv[1], nullptr, 0);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &close);
    XFlush(d);

    auto pending = [&] {
        int count = 0;
        for (const Watched &selection : selections)
            count += selection.settled ? 0 : 1;
        return count;
    };
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    while (pending() > 0) {
        if (XPending(d) == 0 && poll(&connection, 1, 20'000) <= 0) {
            std::fputs("close_window: the selections did not change within 20 s\n", stderr);
            return 1;
        }
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != eventBase + XFixesSelectionNotify)
                continue;
            const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
            for (Watched &selection : selections) {
                if (selection.settled || notify.selection != selection.atom)
                    continue;
                selection.settled = true;
                const bool givenUp = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner == None;
                const bool taken = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None;
                std::printf("%s %s\n", selection.name,
                            givenUp ? "given up" : taken ? "taken by another" : "held until exit");
            }
        }
    }
    return 0;
}
