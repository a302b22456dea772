#!/usr/bin/env bash
# The window starts wherever Qt itself would: a platform list tried in turn
# (in QT_QPA_PLATFORM or -platform) under a real X server and a headless
# weston, and with standard input, output or error closed, where Qt's first
# warning would otherwise go into the display connection.
# Usage: start_test.sh BUILD-DIR
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
build=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xvfb-run xauth mcookie xdotool weston /usr/bin/python3; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  missing "Qt's Wayland plugin (qt6-wayland)"

source "$here/lib.sh"
app="$build/app/tarvelin"
mkdir -m 700 "$work/runtime"
mkdir "$work/keys"
cd "$work/keys"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_SESSION_TYPE QT_STYLE_OVERRIDE
export XDG_RUNTIME_DIR="$work/runtime"

# Under X11 with no Wayland display: each row is a platform setting (or Qt's
# -platform or -display option) with which a platform can start.
start_xvfb
while read -r row; do
  case "$row" in
    -platform*) start_window "$app" -platform "${row#-platform }" ;;
    # Qt's own option names the X display where DISPLAY does not.
    -display) start_window env -u DISPLAY "$app" -display "$DISPLAY" ;;
    *) start_window env QT_QPA_PLATFORM="$row" "$app" ;;
  esac
  ! grep -q 'Failed to create wl_display\|could not connect' "$work/app.log" ||
    fail "$row: Qt tried a platform that cannot connect: $(cat "$work/app.log")"
  stop_window
done <<'ROWS'
wayland;xcb
-platform wayland;xcb
wayland-egl;Wayland;XCB
bogus;xcb
-display
ROWS

# What Qt says about the platform that starts is shown; what it said about
# the one passed over is not.
start_window env QT_QPA_PLATFORM='wayland;xcb' QT_STYLE_OVERRIDE=nonesuch "$app"
grep -q "invalid style override 'nonesuch'" "$work/app.log" || fail "Qt's warning was lost: $(cat "$work/app.log")"
! grep -q 'wl_display\|"wayland"' "$work/app.log" || fail "the Wayland attempt was shown: $(cat "$work/app.log")"
stop_window

# A WAYLAND_SOCKET that holds no socket connects nowhere, so X11 is taken.
start_window env XDG_SESSION_TYPE=wayland WAYLAND_SOCKET=abc WAYLAND_DISPLAY=none "$app"
stop_window

# A screen the server does not have is no display: one line, as for Qt.
out=$(timeout 60 env DISPLAY="$DISPLAY.5" "$app" 2>&1) && fail "screen 5 of a one-screen server: the window started"
[ "$out" = "tarvelin: cannot connect to the display named by DISPLAY=$DISPLAY.5" ] || fail "screen 5: $out"

# Standard error closed, and no runtime folder, so that Qt warns at once (as
# under xvfb-run, su or ssh -X); then all three closed, with a style that does
# not exist for one more warning.
for closed in '2>&-' '<&- >&- 2>&-'; do
  start_window env -u XDG_RUNTIME_DIR QT_STYLE_OVERRIDE=nonesuch bash -c "exec \"\$0\" $closed" "$app"
  stop_window
done
# No runtime folder, as under xvfb-run or su, and standard error open: the
# window makes the one Qt would, private to the user, without Qt's warning;
# a second start takes it as it is.
mkdir "$work/tmp"
for run in first second; do
  start_window env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" "$app"
  stop_window
  ! grep -qi 'XDG_RUNTIME_DIR\|runtime dir' "$work/app.log" || fail "no runtime folder, $run start: $(cat "$work/app.log")"
  [ "$(stat -c '%F %a %u' "$work/tmp/runtime-$(id -un)")" = "directory 700 $(id -u)" ] ||
    fail "no runtime folder, $run start: $(stat -c '%F %a %u' "$work/tmp/runtime-$(id -un)")"
done
# A server that ends with its last client (-terminate, or xinit's reset)
# outlives the display check.
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
exec 3<> <(:)
Xvfb -displayfd 3 -terminate -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 display <&3 || fail "Xvfb -terminate did not start: $(cat "$work/xvfb.log")"
exec 3<&-
DISPLAY=":$display" start_window "$app"
stop_window
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

# A server that wants a cookie the user lacks: its reason is in the line.
xauth -q -f "$work/cookie" add :0 . "$(mcookie)" 2>/dev/null
exec 3<> <(:)
Xvfb -displayfd 3 -auth "$work/cookie" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 display <&3 || fail "Xvfb -auth did not start: $(cat "$work/xvfb.log")"
exec 3<&-
out=$(timeout 60 env DISPLAY=":$display" XAUTHORITY="$work/no-cookie" "$app" 2>&1) && fail "without the cookie: the window started"
case "$out" in "tarvelin: cannot connect to the display named by DISPLAY=:$display (Authorization required"*")") ;;
  *) fail "without the cookie: $out" ;; esac
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

# The same under xvfb-run itself, which sets no XDG_RUNTIME_DIR.
unset DISPLAY
env -u XDG_RUNTIME_DIR xvfb-run -a bash -c '
  "$0" 2>&- &
  timeout 60 xdotool search --sync --onlyvisible --pid $! --name "^Tarvelin$" >/dev/null || exit 1
  kill $!' "$app" || fail "no window under xvfb-run with standard error closed"

# Under a headless weston with no X display: xcb is listed first.
weston --backend=headless-backend.so --socket=tarvelin-start --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/tarvelin-start" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/tarvelin-start" ] || fail "weston did not start: $(cat "$work/weston.log")"
WAYLAND_DISPLAY=tarvelin-start WAYLAND_DEBUG=client QT_QPA_PLATFORM='xcb;wayland' "$app" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 200); do grep -q 'xdg_toplevel@[0-9]*\.set_title("Tarvelin")' "$work/app.log" && break; sleep 0.1; done
grep -q 'xdg_toplevel@[0-9]*\.set_title("Tarvelin")' "$work/app.log" ||
  fail "xcb;wayland under weston: no window: $(grep -v '^\[' "$work/app.log" | head -5)"
kill -0 "$app_pid" || fail "xcb;wayland under weston: the window ended"
stop_window
# A connection handed down in WAYLAND_SOCKET, as a compositor does for the
# clients it starts, is the one Qt must get: the check must not use it up.
env -u WAYLAND_DISPLAY WAYLAND_DEBUG=client /usr/bin/python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "tarvelin-start"))
os.set_inheritable(s.fileno(), True)
os.environ["WAYLAND_SOCKET"] = str(s.fileno())
os.execv(sys.argv[1], sys.argv[1:])' "$app" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 200); do grep -q 'xdg_toplevel@[0-9]*\.set_title("Tarvelin")' "$work/app.log" && break; sleep 0.1; done
grep -q 'xdg_toplevel@[0-9]*\.set_title("Tarvelin")' "$work/app.log" ||
  fail "WAYLAND_SOCKET: no window: $(grep -v '^\[' "$work/app.log" | head -5)"
stop_window
echo "the window starts from platform lists under X11 and Wayland, and with standard descriptors closed"
