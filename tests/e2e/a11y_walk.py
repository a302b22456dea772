#!/usr/bin/python3
"""Walks the running key window through AT-SPI, as a screen reader sees it.

Usage: a11y_walk.py names             the button, both edits and the size box are named
       a11y_walk.py generate DIR      press "Gen Keys" and wait for DIR/public.key and DIR/private.key
       a11y_walk.py alert TEXT        press "Gen Keys" and wait for the instruction to be announced,
                                      its new name starting with TEXT
       a11y_walk.py pair FINGERPRINT TEXT
                                      both edits' descriptions end with FINGERPRINT, and a
                                      label's name (the warning's) starts with TEXT
Prints one line and exits 0 on success, 1 with "FAIL: ..." otherwise.
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def find_window(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name.lower() == "tarvelin":
                for window in app:
                    if window is not None and window.name == "Tarvelin":
                        return window
        time.sleep(0.2)
    fail("no accessible window named Tarvelin")


def controls(window):
    found = {}

    def walk(node):
        for child in node:
            if child is None:
                continue
            found.setdefault((child.getRoleName(), child.name), child)
            walk(child)

    walk(window)
    return found


def control(window, role, name):
    node = controls(window).get((role, name))
    if node is None:
        fail(f"no {role} named {name!r}; found {sorted(controls(window))}")
    return node


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail(f"the button offers no Press action: {names}")
    action.doAction(names.index("Press"))


def main():
    deadline = time.monotonic() + 20
    window = find_window(deadline)
    button = control(window, "push button", "Gen Keys")

    if sys.argv[1] == "names":
        for role, name in (("text", "Public Key"), ("text", "Private Key")):
            control(window, role, name)
        # Qt names a combo box by its value on AT-SPI; the name is on its edit.
        size = control(window, "text", "Key size")
        if size.parent is None or size.parent.getRoleName() != "combo box":
            fail("the edit named Key size is not the size box's")
        for name in ("Public Key", "Private Key"):
            description = control(window, "text", name).description
            if not description.startswith(f"{name.split()[0]} key file: /"):
                fail(f"the {name} edit does not say where its file is: {description!r}")
        print("the button, both edits and the size box are named; the edits say where their files are")
    elif sys.argv[1] == "pair":
        fingerprint, note = sys.argv[2], sys.argv[3]
        for name in ("Public Key", "Private Key"):
            description = control(window, "text", name).description
            if not description.endswith(f"\n{fingerprint}"):
                fail(f"the {name} edit does not name its fingerprint {fingerprint!r}: {description!r}")
        labels = [n for (role, n) in controls(window) if role == "label"]
        if not any(n.startswith(note) for n in labels):
            fail(f"no label starts with {note!r}: {labels}")
        print("both edits name the fingerprint tarvelin-cli info prints; a warning names the weak size")
    elif sys.argv[1] == "generate":
        folder = sys.argv[2]
        press(button)
        files = [os.path.join(folder, name) for name in ("public.key", "private.key")]
        while time.monotonic() < deadline:
            if all(os.path.exists(f) and os.path.getsize(f) > 0 for f in files):
                print("Gen Keys pressed through AT-SPI wrote both key files")
                return
            time.sleep(0.2)
        fail("no key files after pressing Gen Keys")
    elif sys.argv[1] == "alert":
        expected = sys.argv[2]
        heard = []
        loop = GLib.MainLoop()

        def on_name(event):
            if event.source is not None and event.source.getRoleName() == "label":
                heard.append(event.source.name)
                if event.source.name.startswith(expected):
                    loop.quit()

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
        GLib.timeout_add(500, lambda: press(button) and False)
        GLib.timeout_add(15000, loop.quit)
        loop.run()
        if not any(name.startswith(expected) for name in heard):
            fail(f"no label announced {expected!r}; heard {heard}")
        print(f"the failure was announced: {heard[-1]!r}")
    else:
        fail(f"unknown step {sys.argv[1]}")


if __name__ == "__main__":
    main()
