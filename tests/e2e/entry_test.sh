#!/usr/bin/env bash
# How the program answers before it opens a window: no display, one argument.
# Usage: entry_test.sh PROGRAM
set -uo pipefail
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$app" 2>&1); status=$?
[ "$status" = 1 ] || fail "without a display: exit status $status, not 1"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "without a display: more than one line: $out"
case "$out" in *"no display"*DISPLAY*WAYLAND_DISPLAY*) ;; *) fail "without a display: $out" ;; esac

out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 10 "$app" only-one.key 2>&1); status=$?
[ "$status" = 2 ] || fail "one argument: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "one argument: $out" ;; esac
[ -z "$(ls -A)" ] || fail "one argument: files were written"
# The command-line tool's syntax is refused, not taken as file names.
out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 10 "$app" --public my.pub --private my.prv 2>&1); status=$?
[ "$status" = 2 ] || fail "option-like arguments: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "option-like arguments: $out" ;; esac
[ -z "$(ls -A)" ] || fail "option-like arguments: files were written"
# A display that is named but gone (a session that ended under tmux or ssh):
# one line naming the variable, status 1, no abort. X display numbers from
# 5900 up are free unless some server made a socket for them.
gone_x=
for n in $(seq 5900 5999); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { gone_x=":$n"; break; }
done
[ -n "$gone_x" ] || fail "no free X display number to test with"
mkdir -m 700 "$work/runtime"
touch "$work/runtime/wayland-stale" # a socket file left behind, nothing listening
while read -r variable expected settings; do
  # shellcheck disable=SC2086 # the settings are words for env
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR="$work/runtime" ${settings//@X@/$gone_x} timeout 10 "$app" 2>&1); status=$?
  [ "$status" = 1 ] || fail "$settings: exit status $status, not 1: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "$settings: more than one line: $out"
  case "$out" in "tarvelin: "*"$variable=$expected"*) ;; *) fail "$settings: the line does not name $variable=$expected: $out" ;; esac
done <<CASES
DISPLAY $gone_x DISPLAY=@X@
DISPLAY $gone_x DISPLAY=@X@ QT_QPA_PLATFORM=xcb
WAYLAND_DISPLAY wayland-stale WAYLAND_DISPLAY=wayland-stale
WAYLAND_DISPLAY wayland-gone WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland
WAYLAND_DISPLAY wayland-gone DISPLAY=@X@ WAYLAND_DISPLAY=wayland-gone XDG_SESSION_TYPE=wayland
CASES
[ "$(ls -A "$work")" = runtime ] || fail "a failed start wrote files"

echo "entry checks passed"
