#!/usr/bin/env bash
# cmake --install lays out the program, its desktop entry and its icon as a
# Linux desktop expects them, and the desktop entry is valid.
# Usage: install_test.sh BUILD-DIR
set -euo pipefail
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/tarvelin.desktop"
[ -f "$entry" ] || fail "no desktop entry installed"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name names no installed program"
for icon in "256x256/apps/$icon_name.png" "scalable/apps/$icon_name.svg"; do
  [ -s "$prefix/share/icons/hicolor/$icon" ] || fail "no icon at hicolor/$icon"
done
echo "installed program, desktop entry and icons are in place"
