#!/usr/bin/env bash
# The Debian package: cpack -G DEB makes it, lintian finds no error in it, and
# it installs with apt-get on a fresh Debian 12 (a throw-away minbase root
# made by debootstrap from this machine's own apt sources), where both
# programs run from the installed files: tarvelin-cli generates a pair, and
# the window shows it in a real X server, with its icon.
# Usage: package_test.sh BUILD-DIR SCREENSHOT-DIR
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
build=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || cannot "debootstrap and chroot need root"
for tool in cpack lintian debootstrap dpkg-shlibdeps Xvfb xdotool xprop import; do
  command -v "$tool" >/dev/null || missing "$tool"
done

source "$here/lib.sh"
step() { echo "== $* ($SECONDS s)"; }

step "cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  fail "cpack: $(tail -5 "$work/cpack.log")"
deb=$(echo "$work"/pkg/tarvelin_*_amd64.deb)
[ -f "$deb" ] || fail "cpack made no tarvelin_*_amd64.deb: $(ls "$work/pkg")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libssl3 qt6-wayland fonts-liberation2; do
  case ", $depends," in *", $needed "*|*", $needed,"*|*"| $needed,"*|*", $needed |"*) ;; *) fail "the package does not depend on $needed" ;; esac
done

step "lintian"
lintian --fail-on error --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log" ||
  true
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
# The hardening tags are informational, which the run above does not show.
! lintian -I --tag-display-limit 0 "$deb" 2>/dev/null | grep 'hardening-' || fail "lintian finds a program built without hardening"

# The mirror this machine installs from (deb822 or one-line sources).
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || fail "no Debian mirror in this machine's apt sources"

# Packages this machine has downloaded already are used again, as hard links
# (removing the root removes only the links); the rest comes from the mirror.
mkdir "$work/debs"
cp -l /var/cache/apt/archives/*.deb "$work/debs/" 2>/dev/null || true

step "debootstrap --variant=minbase bookworm"
root="$work/root"
debootstrap --variant=minbase --cache-dir="$work/debs" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap: $(tail -5 "$work/debootstrap.log")"
cp -l "$work"/debs/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
# The same suites as this machine (updates and security too), nothing else.
for sources in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
  [ -f "$sources" ] && cp "$sources" "$root/etc/apt/${sources#/etc/apt/}"
done
[ -n "$(ls "$root/etc/apt/sources.list.d/" 2>/dev/null)" ] && rm -f "$root/etc/apt/sources.list"

step "apt-get install ./$(basename "$deb") in the fresh root"
cp "$deb" "$root/tmp/"
# A root thrown away at the end needs no disk flushes.
chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Options::=--force-unsafe-io /tmp/$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || fail "apt-get install: $(tail -5 "$work/apt.log")"
for package in tarvelin qt6-wayland; do
  chroot "$root" dpkg-query -W -f='${Status}\n' "$package" | grep -q 'install ok installed' || fail "$package is not installed"
done
chroot "$root" dpkg-query -W -f='${Status}\n' fonts-liberation2 fonts-dejavu-core 2>/dev/null | grep -q 'install ok installed' ||
  fail "no font the window is made for was installed"

# Debian's hardening, in the programs as installed: PIE, full RELRO, BIND_NOW,
# the stack protector and the fortified functions.
for program in tarvelin tarvelin-cli; do
  elf=$(readelf -hldW --dyn-syms "$root/usr/bin/$program")
  grep -q 'Type: *DYN' <<<"$elf" || fail "$program is not position-independent"
  grep -q GNU_RELRO <<<"$elf" || fail "$program has no RELRO segment"
  grep -q 'FLAGS.*BIND_NOW' <<<"$elf" || fail "$program is not linked with -z now"
  grep -q '__stack_chk_fail' <<<"$elf" || fail "$program has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$elf" || fail "$program calls no fortified function"
done

step "tarvelin-cli and the window from the installed files"
version=$(chroot "$root" tarvelin-cli --version)
[ "$version" = "tarvelin-cli $(dpkg-deb -f "$deb" Version)" ] || fail "tarvelin-cli --version says: $version"
mkdir "$root/tmp/keys"
chroot "$root" sh -c 'cd /tmp/keys && tarvelin-cli generate --bits 1024' >/dev/null || fail "tarvelin-cli generate failed"

# The root reaches this X server through its abstract socket.
start_xvfb
start_window chroot "$root" env -i DISPLAY="$DISPLAY" HOME=/tmp XDG_RUNTIME_DIR=/tmp QT_QPA_PLATFORM=xcb \
  /usr/bin/tarvelin /tmp/keys/public.key /tmp/keys/private.key
mkdir -p "$shots"
import -window "$window" "$shots/installed-package.png"
icon=$(xprop -id "$window" -notype 32c _NET_WM_ICON)
case "$icon" in "_NET_WM_ICON = "[1-9]*) ;; *) fail "the installed window has no icon" ;; esac
# Docks tie a window to its launcher by the class half of WM_CLASS.
entry="$root/usr/share/applications/org.tarvelin.Tarvelin.desktop"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the installed desktop entry has no StartupWMClass"
window_class=$(xprop -id "$window" -notype WM_CLASS | sed -n 's/^WM_CLASS = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$window_class" = "$wm_class" ] || fail "the window's class is '$window_class', the entry's StartupWMClass '$wm_class'"
stop_window
echo "the package installs on a fresh Debian 12 and both programs run ($SECONDS s)"
