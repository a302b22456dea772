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
case "$out" in *"no display"*) ;; *) fail "without a display: $out" ;; esac

out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 10 "$app" only-one.key 2>&1); status=$?
[ "$status" = 2 ] || fail "one argument: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "one argument: $out" ;; esac
[ -z "$(ls -A)" ] || fail "one argument: files were written"
# The command-line tool's syntax is refused, not taken as file names.
out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 10 "$app" --public my.pub --private my.prv 2>&1); status=$?
[ "$status" = 2 ] || fail "option-like arguments: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "option-like arguments: $out" ;; esac
[ -z "$(ls -A)" ] || fail "option-like arguments: files were written"
echo "entry checks passed"
