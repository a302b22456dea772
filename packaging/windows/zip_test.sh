#!/usr/bin/env bash
# The zip as a Windows user unpacks it: the two programs as built for the
# packages, 64-bit, and the two texts with Windows line ends.
# Usage: zip_test.sh CMAKE ZIP FILES
set -euo pipefail
cmake=$1 zip=$2 files=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "zip_test: $*" >&2; status=1; }

listed=$(cd "$work" && "$cmake" -E tar tf "$zip" | sort | tr '\n' ' ')
expected="LICENSE.txt README.txt tarvelin-cli.exe tarvelin.exe "
[ "$listed" = "$expected" ] || fail "the zip holds '$listed', not '$expected'"
(cd "$work" && "$cmake" -E tar xf "$zip")
for program in tarvelin.exe tarvelin-cli.exe; do
  cmp -s "$work/$program" "$files/$program" || fail "$program differs from the one built"
  format=$(x86_64-w64-mingw32-objdump -f "$work/$program" | sed -n 's/.*file format //p')
  [ "$format" = pei-x86-64 ] || fail "$program is '$format', not a 64-bit Windows program"
done
for text in LICENSE.txt README.txt; do
  # Every line, the last one too, ends in CR LF; no LF stands alone.
  lines=$(grep -c '' "$work/$text")
  crlf=$(grep -c $'\r$' "$work/$text" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$text: $crlf of $lines lines end in CR LF"
  ! grep -q $'\r\r' "$work/$text" || fail "$text has doubled CRs"
  [ "$(tail -c 2 "$work/$text" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$text does not end in CR LF"
done
grep -q 'Copyright' "$work/LICENSE.txt" || fail "LICENSE.txt is not the licence"
exit "$status"
