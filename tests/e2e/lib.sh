# Shared by the end-to-end scripts: a scratch folder $work, removed with the
# window and X server started in it when the script exits; fail() for a
# one-line failure; a private X server and the window in it.

work=$(mktemp -d)
app_pid=
xvfb_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program as a user gets it: installed from BUILD-DIR into $work/prefix; sets app.
install_program() {
  cmake --install "$1" --prefix "$work/prefix" >/dev/null
  app="$work/prefix/bin/tarvelin"
  [ -x "$app" ] || fail "cmake --install did not install the program"
}

# Starts Xvfb on a free display it picks itself, with a screen of SIZE
# (1280x800 unless given); sets DISPLAY and xvfb_pid. Without -noreset the
# server resets each time its last client leaves, and a window started
# during the reset finds no display.
start_xvfb() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -noreset -screen 0 "${1:-1280x800}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local display
  read -r -t 10 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  exec 3<&-
  export DISPLAY=":$display"
}

# Starts PROGRAM ARGS... and waits for its window; sets app_pid and window.
start_window() {
  "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tarvelin$' | head -n 1) ||
    fail "no window: $(cat "$work/app.log")"
  xdotool windowfocus --sync "$window"
  sleep 0.5
}

stop_window() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
