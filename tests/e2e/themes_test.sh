#!/usr/bin/env bash
# The window under the default palette, two light qt6ct schemes whose Light is
# the button face (airy, a black-on-white high-contrast one) and two dark
# setups of today's desktops, in a real X server: every text's contrast, the
# selected tab's and the focused tab's mark, sampled from screenshots. Also one screenshot with
# DejaVu Sans as the only font.
# Usage: themes_test.sh BUILD-DIR SCREENSHOT-DIR
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
build=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || missing "$tool"
done
plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes
for plugin in libqgtk3.so libqt6ct.so; do
  [ -e "$plugins/$plugin" ] || missing "$plugin (qt6-gtk-platformtheme, qt6ct)"
done
[ -d /usr/share/themes/Adwaita-dark ] || missing "the Adwaita-dark theme (gnome-themes-extra)"

source "$here/lib.sh"

app="$build/app/tarvelin"
start_xvfb
mkdir -p "$shots" "$work/empty" "$work/pair" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME GTK_THEME QT_STYLE_OVERRIDE
"$build/cli/tarvelin-cli" generate --public "$work/pair/public.key" --private "$work/pair/private.key" --bits 1024 >/dev/null
qt6ct_home() { # SCHEME: an XDG_CONFIG_HOME in which qt6ct gives Fusion SCHEME's colours
  local home
  home="$work/config-$(basename "$1" .conf)"
  mkdir -p "$home/qt6ct"
  cat >"$home/qt6ct/qt6ct.conf" <<CONF
[Appearance]
color_scheme_path=$1
custom_palette=true
style=Fusion
CONF
  echo "$home"
}
# Black on white, every face white (Light too), a navy highlight; the unit
# tests have the same scheme.
colours="#ff000000, #ffffffff, #ffffffff, #ffffffff, #ff000000, #ff000000, #ff000000, #ff000000, #ff000000,\
 #ffffffff, #ffffffff, #ff000000, #ff000080, #ffffffff, #ff0000ff, #ff800080, #ffffffff, #ffffffff, #ffffffff,\
 #ff000000, #ff000000"
cat >"$work/high-contrast.conf" <<CONF
[ColorScheme]
active_colors=$colours
inactive_colors=$colours
disabled_colors=${colours//#ff000000/#ff595959}
CONF

shot() { # NAME: screenshot of the window as PNG and as PPM for the sampler
  sleep 0.3
  import -window "$window" "$shots/$1.png"
  convert "$shots/$1.png" "$work/$1.ppm"
}
tabs_shot() { # NAME: the tab strip of screenshot NAME, four times its size, for looking at
  convert "$shots/$1.png" -crop 160x30+0+122 +repage -scale 400% "$shots/$1-tabs.png"
}

# Window rectangles at scale 1 (the layout's own coordinates).
empty_checks() { # MIN for texts, MIN for the selected tab standing out
  cat <<CHECKS
text gen-keys-caption 12 12 67 17 $1
text size-box 11 42 52 15 $1
text instruction 89 8 438 49 $1
text label-public-key 21 76 53 13 $1
text label-private-key 21 102 53 13 $1
text tab-c++ 11 128 34 12 $1
text tab-delphi 56 128 40 12 $1
text tab-ascii 108 128 36 12 $1
apart selected-tab 11 128 34 12 56 128 40 12 $2
CHECKS
}
pair_checks() {
  cat <<CHECKS
text public-key-text 85 76 420 15 $1
text private-key-text 85 102 420 15 $1
text instruction 89 8 438 49 $1
CHECKS
}

run_setup() { # NAME TEXT-MIN TAB-MIN ENV...: looks at the window under one setup
  local name=$1 text_min=$2 tab_min=$3
  shift 3
  echo "== $name"
  start_window env "$@" "$app" "$work/empty/public.key" "$work/empty/private.key"
  shot "$name-empty"
  tabs_shot "$name-empty"
  empty_checks "$text_min" "$tab_min" | /usr/bin/python3 "$here/contrast.py" "$work/$name-empty.ppm" 1
  # Tab from Gen Keys to the tab strip: the size box, both edits, then the strip.
  xdotool key Tab Tab Tab Tab
  shot "$name-tab-focused"
  tabs_shot "$name-tab-focused"
  printf '%s\n' "text focused-tab-mark 8 130 5 8 3" "apart selected-focused-tab 13 129 30 10 56 128 40 12 $tab_min" |
    /usr/bin/python3 "$here/contrast.py" "$work/$name-tab-focused.ppm" 1
  stop_window
  start_window env "$@" "$app" "$work/pair/public.key" "$work/pair/private.key"
  shot "$name-pair"
  pair_checks "$text_min" | /usr/bin/python3 "$here/contrast.py" "$work/$name-pair.ppm" 1
  stop_window
}

# The default palette keeps its classic look: its text ratios are shown, not
# held to the dark setups' floor; its focus mark and selected tab are. A
# selected tab 1.1:1 from the others is less than the default's white on
# #EFEFEF (1.15:1); airy's Light is its button face, and so is high contrast's.
run_setup default 0 1.1 QT_QPA_PLATFORMTHEME=
run_setup qt6ct-airy 4.5 1.1 QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$(qt6ct_home /usr/share/qt6ct/colors/airy.conf)"
run_setup qt6ct-high-contrast 4.5 1.1 QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$(qt6ct_home "$work/high-contrast.conf")"
run_setup gtk3-adwaita-dark 4.5 3 QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
run_setup qt6ct-darker 4.5 3 QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$(qt6ct_home /usr/share/qt6ct/colors/darker.conf)"

# DejaVu Sans alone, for looking at; the unit tests measure the layout.
sed -e "s|@FONT_DIR@|/usr/share/fonts/truetype/dejavu|" -e "s|@CACHE_DIR@|$work/fc-cache|" \
  "$here/../one-font-family.conf.in" >"$work/dejavu.conf"
start_window env FONTCONFIG_FILE="$work/dejavu.conf" "$app" "$work/pair/public.key" "$work/pair/private.key"
shot dejavu-sans-only
stop_window
echo "the window reads at 4.5:1 or more under the dark, airy and high-contrast setups; the selected tab stands apart under all; screenshots in $shots"
