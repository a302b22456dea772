#!/usr/bin/env bash
# The key window under Wine and a virtual X server after "Gen Keys" and a
# click on "ASCII", cropped
# to the window: how docs/windows-window.png is made. Wine draws the frame in
# a virtual desktop of its own, as no window manager runs.
# Usage: window_screenshot.sh TARVELIN.EXE OUTPUT.png   (needs xvfb-run, xdotool, ImageMagick)
set -euo pipefail
# Itself again, inside a virtual X server.
if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s '-screen 0 800x400x24' bash "$0" --inside "$@"
fi
shift
program=$(realpath "$1")
output=$(realpath -m "$2")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
trap 'WINEPREFIX=$work/wine "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
# A prefix of its own: the tests' one draws with the null driver.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$work/keys" "$WINEPREFIX"

timeout 120 "$wine" wineboot -i >/dev/null 2>&1
(cd "$work/keys" && exec "$wine" explorer /desktop=Tarvelin,700x300 "$program" >/dev/null 2>&1) &
id=""
for _ in $(seq 600); do
  id=$(xdotool search --name '^Tarvelin$' 2>/dev/null | head -n 1) && [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "window_screenshot: the window did not appear" >&2; exit 1; }
# The client area is 535 x 157 at 96 dpi, inside Wine's frame and caption.
place() {
  eval "$(xdotool getwindowgeometry --shell "$id")"
  border=$(((WIDTH - 535) / 2))
  caption=$((HEIGHT - 157 - border))
}
# A click before Wine has sized and mapped the window is lost: clicked again
# until the keys are there ("Gen Keys" is disabled from then on). 2048 bits
# are typed into the size box first, as docs/window.png shows them.
for _ in $(seq 60); do
  place
  xdotool mousemove $((X + border + 30)) $((Y + caption + 49)) click 1 key ctrl+a type '2048 bits'
  xdotool mousemove $((X + border + 45)) $((Y + caption + 20)) click 1
  for _ in $(seq 50); do
    [ -s "$work/keys/private.key" ] && break 2
    sleep 0.1
  done
done
[ -s "$work/keys/private.key" ] || { echo "window_screenshot: no key was generated" >&2; exit 1; }
# The view is drawn right after the files are written. Then the ASCII tab:
# Wine's edit draws nothing of a line as long as the C++ text of a private
# key (the text is there in full, and the tests read it back).
sleep 1
xdotool mousemove $((X + border + 145)) $((Y + caption + 138)) click 1
sleep 1
xdotool mousemove 690 290
sleep 0.5
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"
echo "window_screenshot: $output"
