#!/usr/bin/env bash
# How the program answers before it opens a window: no display, --help and
# --version, usage errors.
# Usage: entry_test.sh PROGRAM
set -uo pipefail
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
captured=$(mktemp -d) # outside $work, which must stay empty
trap 'rm -rf "$work" "$captured"' EXIT
cd "$work" || exit 1

out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$app" 2>&1); status=$?
[ "$status" = 1 ] || fail "without a display: exit status $status, not 1"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "without a display: more than one line: $out"
case "$out" in *"no display"*DISPLAY*WAYLAND_DISPLAY*) ;; *) fail "without a display: $out" ;; esac

out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 60 "$app" only-one.key 2>&1); status=$?
[ "$status" = 2 ] || fail "one argument: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "one argument: $out" ;; esac
[ -z "$(ls -A)" ] || fail "one argument: files were written"
# The command-line tool's syntax is refused, not taken as file names.
out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" timeout 60 "$app" --public my.pub --private my.prv 2>&1); status=$?
[ "$status" = 2 ] || fail "option-like arguments: exit status $status, not 2"
case "$out" in "usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]") ;; *) fail "option-like arguments: $out" ;; esac
[ -z "$(ls -A)" ] || fail "option-like arguments: files were written"
# What needs no window is answered the same with a display and without one:
# help and version on standard output with status 0, usage errors as the usage
# line on standard error with status 2.
usage="usage: tarvelin [--] [PUBLIC-KEY-FILE PRIVATE-KEY-FILE]"
while read -r status answer args; do
  for where in no-display offscreen; do
    if [ "$where" = offscreen ]; then setting=(env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work")
    else setting=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM); fi
    row="$where: tarvelin $args"
    # shellcheck disable=SC2086 # the arguments are words
    "${setting[@]}" timeout 60 "$app" $args >"$captured/out" 2>"$captured/err"; got=$?
    [ "$got" = "$status" ] || fail "$row: exit status $got, not $status: $(cat "$captured/err")"
    case "$answer" in
      help) [ "$(head -n 1 "$captured/out")" = "$usage" ] || fail "$row: $(cat "$captured/out")"
            grep -q -- '--version' "$captured/out" || fail "$row: the help names no --version"
            [ ! -s "$captured/err" ] || fail "$row: $(cat "$captured/err")" ;;
      version) grep -Eqx 'tarvelin [0-9]+\.[0-9]+\.[0-9]+' "$captured/out" || fail "$row: $(cat "$captured/out")"
               [ ! -s "$captured/err" ] || fail "$row: $(cat "$captured/err")" ;;
      usage) [ "$(cat "$captured/err")" = "$usage" ] || fail "$row: $(cat "$captured/err")"
             [ ! -s "$captured/out" ] || fail "$row: wrote to standard output: $(cat "$captured/out")" ;;
    esac
    [ -z "$(ls -A)" ] || fail "$row: files were written"
  done
done <<ROWS
0 help --help
0 help -h
0 help one --help
0 help -style Fusion --help
0 version --version
2 usage one
2 usage --public my.pub --private my.prv
2 usage --bogus
2 usage a.pub a.prv --bogus
2 usage -style Fusion one
2 usage -- --help
ROWS
# Qt's own options are no usage error: without a display they come to the display check.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$app" -style Fusion -reverse 2>&1); status=$?
[ "$status" = 1 ] || fail "Qt's options without a display: exit status $status, not 1: $out"
case "$out" in *"no display"*) ;; *) fail "Qt's options without a display: $out" ;; esac
# Help that cannot be written is a failure, in one line.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$app" --help 2>&1 >/dev/full); status=$?
[ "$status" = 1 ] || fail "--help to a full disk: exit status $status, not 1"
case "$out" in "tarvelin: cannot write to standard output: No space left on device") ;; *) fail "--help to a full disk: $out" ;; esac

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
    XDG_RUNTIME_DIR="$work/runtime" ${settings//@X@/$gone_x} timeout 60 "$app" 2>&1); status=$?
  [ "$status" = 1 ] || fail "$settings: exit status $status, not 1: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "$settings: more than one line: $out"
  case "$out" in "tarvelin: "*"$variable=$expected"*) ;; *) fail "$settings: the line does not name $variable=$expected: $out" ;; esac
done <<CASES
DISPLAY $gone_x DISPLAY=@X@
DISPLAY $gone_x DISPLAY=@X@ QT_QPA_PLATFORM=xcb
WAYLAND_DISPLAY wayland-stale WAYLAND_DISPLAY=wayland-stale
WAYLAND_DISPLAY wayland-gone WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland
WAYLAND_DISPLAY wayland-gone DISPLAY=@X@ WAYLAND_DISPLAY=wayland-gone XDG_SESSION_TYPE=wayland
QT_QPA_PLATFORM wayland;xcb DISPLAY=@X@ WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland;xcb
DISPLAY $gone_x DISPLAY=@X@ WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=wayland;xcb
WAYLAND_DISPLAY wayland-gone DISPLAY=@X@ WAYLAND_DISPLAY=wayland-gone QT_QPA_PLATFORM=xcb;wayland
WAYLAND_DISPLAY wayland-0 QT_QPA_PLATFORM=XCB;Wayland
WAYLAND_SOCKET abc WAYLAND_SOCKET=abc
WAYLAND_SOCKET 99 WAYLAND_SOCKET=99 QT_QPA_PLATFORM=wayland
QT_QPA_PLATFORM bogus QT_QPA_PLATFORM=bogus
CASES
# What the display library says goes into the one line, not beside it.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=wayland timeout 60 "$app" 2>&1); status=$?
[ "$status" = 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "Wayland without XDG_RUNTIME_DIR: exit status $status: $out"
case "$out" in "tarvelin: cannot connect to the display named by WAYLAND_DISPLAY=wayland-0 ("*XDG_RUNTIME_DIR*")") ;;
  *) fail "Wayland without XDG_RUNTIME_DIR: the line does not say why: $out" ;; esac
# Qt takes the first non-empty part before a ':' as the platform's name.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=':xcb' XDG_RUNTIME_DIR="$work/runtime" timeout 60 "$app" 2>&1); status=$?
[ "$status" = 1 ] && [ "$out" = "tarvelin: no X display found; set DISPLAY, or QT_QPA_PLATFORM=wayland with WAYLAND_DISPLAY" ] ||
  fail ":xcb without a display: exit status $status: $out"
# A list that nothing can start is answered in one short line, whatever it holds.
long=$(printf 'xcb;%.0s' $(seq 10000))
hostile=$'xcb:a\nb\e[31m;wayland-gone'
for list in "$long" "$hostile"; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$list" XDG_RUNTIME_DIR="$work/runtime" timeout 60 "$app" 2>&1); status=$?
  [ "$status" = 1 ] || fail "a list of ${#list} bytes: exit status $status"
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] && [ "${#out}" -lt 400 ] || fail "a list of ${#list} bytes: ${#out} bytes of answer: ${out:0:400}"
  case "$out" in "tarvelin: none of the platforms QT_QPA_PLATFORM="*) ;; *) fail "a list of ${#list} bytes: $out" ;; esac
  ! printf '%s' "$out" | grep -q $'\e' || fail "the answer passes an escape byte to the terminal: $out"
done
[ "$(ls -A "$work")" = runtime ] || fail "a failed start wrote files"

# Nothing the program says lands in a key file its streams were appended to:
# the answer is not given there, and the status says so.
keys=$(mktemp -d)
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out "$keys/private.key" 2>/dev/null ||
  fail "openssl cannot make a key to append to"
cp "$keys/private.key" "$captured/before"
for args in --version --help --bogus; do
  (cd "$keys" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$app" $args >>private.key 2>>private.key); status=$?
  [ "$status" != 0 ] || fail "tarvelin $args >>private.key: exit status 0"
  cmp -s "$keys/private.key" "$captured/before" || fail "tarvelin $args >>private.key changed the key"
done
rm -rf "$keys"

echo "entry checks passed"
