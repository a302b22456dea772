#!/usr/bin/env bash
# The window natively under Wayland, in a headless weston, driven the way a
# screen reader drives it (AT-SPI under a private D-Bus session): the controls
# are named, "Gen Keys" generates a pair that is described with its
# fingerprint, and a failed generation is announced and raised as an alert.
# Usage: wayland_run.sh BUILD-DIR
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
build=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in weston dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  missing "Qt's Wayland plugin (qt6-wayland)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing "python3-pyatspi"
[ -x /usr/libexec/at-spi-bus-launcher ] || missing "at-spi2-core"

work=$(mktemp -d)
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -m 700 "$work/runtime"
mkdir "$work/keys"
export XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY QT_QPA_PLATFORMTHEME
weston --backend=headless-backend.so --socket=tarvelin-e2e --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/tarvelin-e2e" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/tarvelin-e2e" ] || fail "weston did not start: $(cat "$work/weston.log")"

# Only WAYLAND_DISPLAY is set and no platform named: the program must pick
# Wayland itself. Everything else runs inside one private D-Bus session.
WAYLAND_DISPLAY=tarvelin-e2e QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  dbus-run-session -- bash -s "$build" "$here" "$work" <<'SESSION' 2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' -e 'SpiRegistry daemon' >&2)
set -euo pipefail
build=$1 here=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
walk() { /usr/bin/python3 "$here/a11y_walk.py" "$@"; }
app_pid=
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; wait 2>/dev/null' EXIT
run() { # PUBLIC PRIVATE STEP...: one window, one walk
  local public=$1 private=$2
  shift 2
  "$build/app/tarvelin" "$public" "$private" >"$work/app.log" 2>&1 &
  app_pid=$!
  walk "$@" || fail "$(cat "$work/app.log")"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  ! grep -q -i -e 'qt.qpa.xcb' -e xwayland "$work/app.log" || fail "the program did not run natively: $(head -5 "$work/app.log")"
}
# With the protocol logged: the app id is the desktop entry's name, and the
# fixed size is told to the compositor, which then offers no maximising.
WAYLAND_DEBUG=client run "$work/keys/public.key" "$work/keys/private.key" names
grep -q 'set_app_id("org.tarvelin.Tarvelin")' "$work/app.log" || fail "the Wayland app id is not org.tarvelin.Tarvelin"
for request in set_min_size set_max_size; do
  grep -q "xdg_toplevel@[0-9]*\.$request(535, 157)" "$work/app.log" || fail "no $request(535, 157) for the fixed-size window"
done
run "$work/keys/public.key" "$work/keys/private.key" generate "$work/keys"
[ "$(stat -c %s "$work/keys/public.key")" = 148 ] || fail "public.key is not a 1024-bit public key blob"
# The new pair as a screen reader hears it: its fingerprint as tarvelin-cli info prints it, and the weak size.
fingerprint=$("$build/cli/tarvelin-cli" info "$work/keys/public.key" | grep -o 'SHA-256 [0-9a-f]\{64\}')
run "$work/keys/public.key" "$work/keys/private.key" pair "$fingerprint" "Warning: 1024 bits is below today's minimum of 2048 bits"
# A folder that does not exist: the generation fails, and says so.
run "$work/missing/public.key" "$work/missing/private.key" alert "Could not write the key file"

# The Alert event itself, which Qt's AT-SPI bridge does not pass on, is seen
# inside the process, where Qt has its accessibility on.
# The sanitizers split their options at spaces, and the checkout's path may have some.
cp "$here/lsan-wayland.supp" "$work/lsan.supp"
# Whole stacks, so that a suppression finds the library a leak comes through.
QT_QPA_PLATFORM=wayland LSAN_OPTIONS="suppressions=$work/lsan.supp" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0" "$build/tests/key_window_tests" \
  --gtest_filter=DesktopWindowTest.AFailedGenerationIsMarkedAndRaisedAsAnAlert --gtest_brief=1 >"$work/alert.log" 2>&1 ||
  fail "$(cat "$work/alert.log")"
grep -q "1 test.*PASSED\|PASSED.*1 test" "$work/alert.log" || fail "the alert test did not run: $(cat "$work/alert.log")"
SESSION
echo "under a headless weston the window is named, generates, and announces a failure"
