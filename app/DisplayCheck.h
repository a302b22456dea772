#pragma once

#include <memory>

// Held around QApplication's construction. Qt tries its platforms in turn
// and, when none connects, aborts with a page of text and a core dump; this
// answers instead in one line naming what was tried, with what the display
// library said, and exit status 1. When a platform starts, what was said
// about the ones passed over is dropped and the rest is shown as before.
class DisplayStart {
public:
    DisplayStart(int argc, char **argv);
    ~DisplayStart();
    DisplayStart(const DisplayStart &) = delete;
    DisplayStart &operator=(const DisplayStart &) = delete;

    // What QApplication is given: the command line, with the platform order
    // added where none is named.
    int &Argc();
    char **Argv();

    // Qt has its platform: standard error and Qt's messages go back to where
    // they went before.
    void Started();

private:
    struct State;
    std::unique_ptr<State> state_;
};
