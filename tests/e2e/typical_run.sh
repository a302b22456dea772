#!/usr/bin/env bash
# A user's first run in a real X server, driven from outside with real mouse
# clicks and key presses: generate a 2048-bit pair in an empty folder with
# Return on the focused "Gen Keys", copy the public key's letter-hex text
# through the clipboard, restart and see the same pair. The window's icon is on
# the X11 window.
# Usage: typical_run.sh BUILD-DIR SCREENSHOT-DIR [SCALE]
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"

build=$1
shots=$2
scale=${3:-1}

for tool in Xvfb xdotool xclip xprop import compare od; do
  command -v "$tool" >/dev/null || missing "$tool"
done

source "$(cd "$(dirname "$0")" && pwd)/lib.sh"

install_program "$build"

start_xvfb 1600x900
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" XDG_RUNTIME_DIR="$work"
unset WAYLAND_DISPLAY

mkdir -p "$shots" "$work/keys"
cd "$work/keys"
step=0
window=

start_app() { start_window "$app"; }
stop_app() { stop_window; }
shot() { # saves a screenshot and names it in $last_shot
  step=$((step + 1))
  sleep 0.3
  last_shot="$shots/$(printf '%02d' "$step")-$1.png"
  import -window "$window" "$last_shot"
}
# Window coordinates as laid out at 96 dpi, scaled as Qt scales them.
at() { echo $(( $1 * scale )) $(( $2 * scale )); }
click() { xdotool mousemove --window "$window" $(at "$1" "$2") click 1; sleep 0.3; }
region() { # crop a control's rectangle out of a screenshot
  convert "$1" -crop "$(( $4 * scale ))x$(( $5 * scale ))+$(( $2 * scale ))+$(( $3 * scale ))" +repage "$6"
}
same_pixels() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]; }
copy_edit() { # click into an edit, select all, copy, and read the clipboard
  click "$1" "$2"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard
}
wait_for_windows() { # until the program shows this many windows (the main one, and a popup)
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
letter_hex() { od -An -v -tx1 "$1" | tr -d ' \n' | tr '0-9a-f' 'A-P'; }
cpp_array() { echo "unsigned char key[] = {$(od -An -v -tu1 "$1" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')}"; }

start_app
shot empty-folder
empty=$last_shot
[ -z "$(ls -A)" ] || fail "the window wrote files before any click"
# The icon is in the binary: Qt hands it to X11 as pixels, at least 16 x 16.
icon=$(xprop -id "$window" -notype 32c _NET_WM_ICON)
case "$icon" in "_NET_WM_ICON = "[1-9]*", "[1-9]*) ;; *) fail "no icon on the X11 window: ${icon:0:100}" ;; esac
icon_width=${icon#_NET_WM_ICON = }
[ "${icon_width%%,*}" -ge 16 ] || fail "the window's icon is only ${icon_width%%,*} pixels wide"

# Pick "2048 bits": open the drop-down, one item down from "1024 bits", Enter.
click 76 49
wait_for_windows 2 || fail "the size box's drop-down list did not open"
xdotool key Down Return
wait_for_windows 1 || fail "the size box's drop-down list did not close"
shot picked-2048

# Back to "Gen Keys" with the keyboard, and Return presses it.
xdotool key shift+Tab
xdotool key Return
for _ in $(seq 100); do [ -s private.key ] && [ -s public.key ] && break; sleep 0.2; done
[ -s public.key ] || fail "Return on the focused Gen Keys generated nothing"
shot generated
generated=$last_shot
[ "$(stat -c %s public.key)" = 276 ] || fail "public.key has $(stat -c %s public.key) bytes, not 276"
[ "$(stat -c %s private.key)" = 1172 ] || fail "private.key has $(stat -c %s private.key) bytes, not 1172"
[ "$(stat -c %a private.key)" = 600 ] || fail "private.key has mode $(stat -c %a private.key)"
# Focus went on to the new public key: select all and copy without a click.
xdotool key --clearmodifiers ctrl+a ctrl+c
sleep 0.3
[ "$(xclip -o -selection clipboard)" = "$(cpp_array public.key)" ] || fail "after generating, focus is not on the public key"

# Complete-pair state: the button and the size box no longer look as they did.
region "$empty" 8 8 75 52 "$work/controls-before.png"
region "$generated" 8 8 75 52 "$work/controls-after.png"
same_pixels "$work/controls-before.png" "$work/controls-after.png" && fail "Gen Keys and the size box look unchanged after generating"
before=$(stat -c %Y.%s public.key private.key)
click 45 20 # a disabled Gen Keys does nothing
[ "$(stat -c %Y.%s public.key private.key)" = "$before" ] || fail "a second click replaced the pair"

click 120 137 # the "ASCII" tab
shot ascii-tab
copied=$(copy_edit 300 84)
[ "$copied" = "$(letter_hex public.key)" ] || fail "the copied public key is not the letter-hex text of public.key: $copied"
xdotool key Tab ctrl+a ctrl+c # Tab goes on to the private-key edit
sleep 0.3
[ "$(xclip -o -selection clipboard)" = "$(letter_hex private.key)" ] || fail "Tab did not lead to the private key"
shot copied
stop_app

start_app
shot restarted
restarted=$last_shot
[ "$(copy_edit 300 84)" = "$(cpp_array public.key)" ] || fail "after a restart the window does not show public.key"
region "$generated" 8 39 75 21 "$work/size-generated.png"
region "$restarted" 8 39 75 21 "$work/size-restarted.png"
region "$empty" 8 39 75 21 "$work/size-empty.png"
same_pixels "$work/size-generated.png" "$work/size-restarted.png" || fail "the size box does not show the stored 2048-bit size"
same_pixels "$work/size-empty.png" "$work/size-restarted.png" && fail "the size box looks as it did before generating"
stop_app

echo "typical run at scale $scale passed; screenshots in $shots"
