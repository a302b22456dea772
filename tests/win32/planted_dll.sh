#!/usr/bin/env bash
# A DLL planted beside the programs is never theirs: their imports are
# KnownDLLs (which Windows takes from System32 whatever the folder holds) or
# comctl32 (from WinSxS, by the manifest), and bcrypt.dll, delay-loaded after
# the programs asked for System32 only, does not come from beside
# tarvelin-cli.exe. Wine prefers its own DLLs unless told otherwise:
# bcrypt=n,b gives Windows' order, the program's folder first.
# Usage: planted_dll.sh WINE OBJDUMP tarvelin-cli.exe tarvelin.exe planted-bcrypt.dll
set -euo pipefail
wine=$1 objdump=$2 cli=$3 window=$4 planted=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
known='^(advapi32|gdi32|kernel32|msvcrt|shell32|user32|ole32|oleaut32|ws2_32|comdlg32|imm32|rpcrt4|sechost|shlwapi|comctl32)\.dll$'
for exe in "$cli" "$window"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  others=$(grep -Ev "$known" <<<"$dlls" || true)
  [ -z "$others" ] || fail "$(basename "$exe") imports $(tr '\n' ' ' <<<"$others")from wherever Windows finds them first"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$cli" "$work/tarvelin-cli.exe"
cp "$planted" "$work/bcrypt.dll"
cd "$work"
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};bcrypt=n,b" "$wine" ./tarvelin-cli.exe generate --bits 512 >out.txt 2>err.txt \
  || fail "generate beside a planted bcrypt.dll: $(cat err.txt)"
[ ! -e planted-bcrypt-was-called ] || fail "tarvelin-cli.exe called the bcrypt.dll planted beside it"
[ -s public.key ] && [ -s private.key ] || fail "no key pair written"
echo "imports are KnownDLLs; a bcrypt.dll beside tarvelin-cli.exe is not called"
