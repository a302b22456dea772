#!/usr/bin/env bash
# cli/ uses nothing inside app/: none of its files includes a header that lives
# there, nor names app/ in its build.
# Usage: layout_test.sh SOURCE-DIR
set -euo pipefail
cd "$1"
status=0
for header in app/*.h; do
  if grep -n "#include *[\"<]\(.*/\)\?$(basename "$header")[\">]" cli/*; then
    echo "FAIL: cli/ includes $header" >&2
    status=1
  fi
done
if grep -n "tarvelin_window\|\.\./app\|app/" cli/CMakeLists.txt; then
  echo "FAIL: cli/CMakeLists.txt uses app/" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "cli/ includes nothing from app/"
exit "$status"
