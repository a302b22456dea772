#!/usr/bin/env bash
# The window test of a failed generation's alert, which needs a platform with
# accessibility (offscreen has none): run in a real X server with Qt's AT-SPI
# bridge on, inside a private D-Bus session. It must run and pass, not skip.
# Usage: x11_alert.sh KEY-WINDOW-TESTS
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
tests=$1
need Xvfb dbus-run-session dbus-send
[ -x /usr/libexec/at-spi-bus-launcher ] || missing "at-spi2-core"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"

start_xvfb
mkdir -m 700 "$work/runtime"
unset WAYLAND_DISPLAY WAYLAND_SOCKET
# Qt's bridge waits for the accessibility bus to appear and never starts it:
# asking for its address does, as a screen reader would.
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 dbus-run-session -- bash -c '
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || exit 1
  exec "$0" --gtest_filter=DesktopWindowTest.AFailedGenerationIsMarkedAndRaisedAsAnAlert' "$tests" \
  >"$work/alert.log" 2>&1 || fail "$(cat "$work/alert.log")"
! grep -q '^\[  SKIPPED' "$work/alert.log" || fail "the alert test skipped: $(grep -A1 'SKIPPED\|Skipped' "$work/alert.log" | head -4)"
grep -q '^\[  PASSED  \] 1 test' "$work/alert.log" || fail "the alert test did not run: $(cat "$work/alert.log")"
echo "under Xvfb a failed generation is marked and raised as an alert"
