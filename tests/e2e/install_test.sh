#!/usr/bin/env bash
# cmake --install lays out the programs, the desktop entry, the metainfo and
# the icons as a Linux desktop expects them, all under one id, and both the
# entry and the metainfo are valid.
# Usage: install_test.sh BUILD-DIR
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing "$tool"
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
id=org.tarvelin.Tarvelin
entry="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
[ -f "$entry" ] || fail "no desktop entry $id.desktop installed"
[ -f "$metainfo" ] || fail "no metainfo $id.metainfo.xml installed"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"

grep -qx "  <id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $id.desktop"
grep -q '<release version="[0-9]' "$metainfo" || fail "the metainfo's release has no version: $(grep release "$metainfo")"
categories=$(sed -n 's/^Categories=//p' "$entry")
main=0
for category in ${categories//;/ }; do
  case "$category" in AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility) main=$((main + 1)) ;; esac
done
[ "$main" = 1 ] || fail "the desktop entry lists $main main categories: $categories"

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon_name" = "$id" ] || fail "the icon is named $icon_name, not $id"
for program in "$exec_name" tarvelin-cli; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
done
for icon in "256x256/apps/$icon_name.png" "scalable/apps/$icon_name.svg"; do
  [ -s "$prefix/share/icons/hicolor/$icon" ] || fail "no icon at hicolor/$icon"
done
echo "installed programs, desktop entry, metainfo and icons are in place under $id"
