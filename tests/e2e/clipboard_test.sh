#!/usr/bin/env bash
# What leaves the window through the clipboard and the primary selection, in a
# real X server with real key presses and mouse clicks: copies of the private
# key carry the secret hint and are taken back after the (shortened) time or at
# close, unless something else replaced them; copies of the public key are plain
# and stay.
# Usage: clipboard_test.sh BUILD-DIR SCREENSHOT-DIR CLOSE-WINDOW-PROGRAM
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"

build=$1
shots=$2
close_window=${3:-}
lifetime_ms=4000
hint=x-kde-passwordManagerHint

for tool in Xvfb xdotool xclip import od; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -x "$close_window" ] || missing "Xlib and XFIXES (libx11-dev, libxfixes-dev) for close_window"

source "$(cd "$(dirname "$0")" && pwd)/lib.sh"

install_program "$build"

start_xvfb 1280x720
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" TARVELIN_CLIPBOARD_CLEAR_MS=$lifetime_ms
unset WAYLAND_DISPLAY QT_SCALE_FACTOR

mkdir -p "$shots" "$work/keys"
cd "$work/keys"
"$work/prefix/bin/tarvelin-cli" generate --bits 512 >/dev/null
cpp_array() { echo "unsigned char key[] = {$(od -An -v -tu1 "$1" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')}"; }
private_text=$(cpp_array private.key)
public_text=$(cpp_array public.key)

step=0
window=
start_app() { start_window "$app"; }
close_app() { # closes the window as a user does; prints how each selection lost its owner
  "$close_window" "$window" || fail "closing the window: $(cat "$work/app.log")"
  wait "$app_pid" || fail "the program exited with status $?: $(cat "$work/app.log")"
  app_pid=
}
shot() {
  step=$((step + 1))
  import -window root -crop 600x240+0+0 +repage "$shots/$(printf '%02d' "$step")-$1.png"
}

# Where the edits are, in window coordinates.
public_edit="300 84"
private_edit="300 110"
click() { xdotool mousemove --window "$window" $1 click 1; sleep 0.3; }
keys() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
menu_item() { # EDIT NAME KEY...: right-click into an edit and pick a context-menu item with the keys
  local at=$1 name=$2
  shift 2
  # A press held a moment: a bare click at the spot of the last one does not always open the menu.
  xdotool mousemove --window "$window" $at mousedown 3
  sleep 0.2
  xdotool mouseup 3
  for _ in $(seq 50); do [ "$(windows)" = 2 ] && break; sleep 0.1; done
  [ "$(windows)" = 2 ] || fail "no context menu at $at"
  shot "menu-$name"
  keys "$@"
  for _ in $(seq 50); do [ "$(windows)" = 1 ] && break; sleep 0.1; done
  [ "$(windows)" = 1 ] || fail "the context menu did not close after $*"
}
# Copy has a mnemonic; Select All has none but is the last item, enabled
# while not all the text is selected.
select_all_item=(select-all Up Return)
copy_item=(copy c)

owned() { xclip -o -selection "$1" -t TARGETS >/dev/null 2>&1; }
targets() { xclip -o -selection "$1" -t TARGETS 2>/dev/null || true; }
contents() { xclip -o -selection "$1" 2>/dev/null || true; }
expect_secret() { # SELECTION TEXT WHAT: holds TEXT, marked as a secret
  local got
  got=$(contents "$1")
  [ "$got" = "$2" ] || fail "$3: $1 holds '${got:0:60}', not '${2:0:60}'"
  targets "$1" | grep -qx "$hint" || fail "$3: $1 has no $hint among: $(targets "$1" | tr '\n' ' ')"
  [ "$(xclip -o -selection "$1" -t "$hint")" = secret ] || fail "$3: $1's $hint is not 'secret'"
}
expect_plain() { # SELECTION TEXT WHAT: holds TEXT without the hint
  local got
  got=$(contents "$1")
  [ "$got" = "$2" ] || fail "$3: $1 holds '${got:0:60}', not '${2:0:60}'"
  targets "$1" | grep -qx "$hint" && fail "$3: a copy of the public key carries $hint"
  return 0
}
expect_taken_back() { # SELECTION WHAT: the window gives it up, within a bound far past the lifetime
  for _ in $(seq 100); do
    owned "$1" || return 0
    sleep 0.2
  done
  fail "$2: $1 still holds '$(contents "$1" | head -c 60)' 20 s after the copy"
}
past_lifetime() { sleep $((lifetime_ms / 1000 + 2)); }

start_app

# Ctrl+A fills the primary selection as well, Ctrl+C the clipboard.
click "$private_edit"
keys ctrl+a ctrl+c
expect_secret clipboard "$private_text" "Ctrl+C in the private key"
expect_secret primary "$private_text" "Ctrl+A in the private key"
shot private-copied
expect_taken_back clipboard "Ctrl+C in the private key"
expect_taken_back primary "Ctrl+A in the private key"

# The context menu: its Select All leaves the primary selection alone, its Copy is marked.
keys End
menu_item "$private_edit" "${select_all_item[@]}"
owned primary && fail "Select All from the menu put '$(contents primary | head -c 60)' into the primary selection"
menu_item "$private_edit" "${copy_item[@]}"
expect_secret clipboard "$private_text" "Copy from the private key's menu"
expect_taken_back clipboard "Copy from the private key's menu"

# Selecting with the mouse (drag, double-click) and with Shift+arrows fills the
# primary selection with part of the key, marked.
part_of_private() { # the primary selection holds a marked, non-empty part of the private key
  local got
  got=$(contents primary)
  [ -n "$got" ] && [[ "$private_text" == *"$got"* ]] || fail "$1: primary holds '${got:0:60}'"
  expect_secret primary "$got" "$1"
}
xdotool mousemove --window "$window" 100 110 mousedown 1 mousemove --window "$window" 250 110 mouseup 1
sleep 0.3
part_of_private "dragging over the private key"
xdotool mousemove --window "$window" 200 110 click --repeat 2 1
sleep 0.3
part_of_private "double-clicking the private key"
click "$private_edit"
keys End shift+Left shift+Left shift+Left shift+Left
part_of_private "Shift+Left in the private key"
[ "$(contents primary)" = "${private_text: -4}" ] || fail "Shift+Left four times: primary holds '$(contents primary)'"
expect_taken_back primary "Shift+Left in the private key"

# The public key: plain copies that stay, by Ctrl+C and by the menu.
click "$private_edit"
keys ctrl+a ctrl+c
click "$public_edit"
keys ctrl+a ctrl+c
expect_plain clipboard "$public_text" "Ctrl+C in the public key"
expect_plain primary "$public_text" "Ctrl+A in the public key"
past_lifetime
expect_plain clipboard "$public_text" "Ctrl+C in the public key, after a private copy"
expect_plain primary "$public_text" "Ctrl+A in the public key, after a private copy"
printf 'copied elsewhere' | xclip -selection clipboard
keys End
menu_item "$public_edit" "${select_all_item[@]}"
menu_item "$public_edit" "${copy_item[@]}"
expect_plain clipboard "$public_text" "Copy from the public key's menu"
shot public-copied

# Another program's copy made before the time is up is left alone; the
# private key in the primary selection, still the window's, goes.
click "$private_edit"
keys ctrl+a ctrl+c
expect_secret clipboard "$private_text" "Ctrl+C in the private key, again"
printf 'copied elsewhere' | xclip -selection clipboard
past_lifetime
[ "$(contents clipboard)" = "copied elsewhere" ] || fail "another program's copy became '$(contents clipboard | head -c 60)'"
expect_taken_back primary "Ctrl+A in the private key, again"

# At close the window gives up a private copy it still holds...
click "$private_edit"
keys ctrl+a ctrl+c
expect_secret clipboard "$private_text" "Ctrl+C before closing"
close_app >"$work/closed-private"
grep -qx "CLIPBOARD given up" "$work/closed-private" || fail "at close, private copy: $(cat "$work/closed-private")"
grep -qx "PRIMARY given up" "$work/closed-private" || fail "at close, private selection: $(cat "$work/closed-private")"

# ...but holds a public one to the end, for a clipboard manager to keep.
start_app
click "$public_edit"
keys ctrl+a ctrl+c
expect_plain clipboard "$public_text" "Ctrl+C before closing"
close_app >"$work/closed-public"
grep -qx "CLIPBOARD held until exit" "$work/closed-public" || fail "at close, public copy: $(cat "$work/closed-public")"
grep -qx "PRIMARY held until exit" "$work/closed-public" || fail "at close, public selection: $(cat "$work/closed-public")"

echo "clipboard checks passed; screenshots in $shots"
