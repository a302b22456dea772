# Shared by the end-to-end scripts: a private X server and the window in it.
# Needs $work (a scratch folder the caller removes) and fail().

# Starts Xvfb on a free display it picks itself; sets DISPLAY and xvfb_pid.
start_xvfb() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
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
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tarvelin$' | head -n 1) ||
    fail "no window: $(cat "$work/app.log")"
  xdotool windowfocus --sync "$window"
  sleep 0.5
}

stop_window() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
