#!/usr/bin/env bash
# A symbolic link planted as the lock file: refused by name, and neither it
# nor what it leads to is deleted. Wine has no NTFS links (its
# CreateSymbolicLinkW does nothing), but it follows a POSIX one as Windows
# would follow a link opened without FILE_FLAG_OPEN_REPARSE_POINT, which
# is what the check of the opened file's own name catches.
# Usage: lock_link.sh WINE tarvelin-cli.exe
set -euo pipefail
wine=$1 exe=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/keys" "$work/documents"
printf 'three years of work' >"$work/documents/thesis.docx"
ln -s ../documents/thesis.docx "$work/keys/.tarvelin.lock"
cd "$work/keys"
status=0
"$wine" "$exe" generate --bits 512 >out.txt 2>err.txt || status=$?
[ "$status" -eq 1 ] || fail "generate with a link as its lock: status $status, $(cat err.txt)"
lock="Z:${work//\//\\}\\keys\\.tarvelin.lock"
expected="tarvelin-cli: could not lock the key files' directory: $lock is a link to another file, so it is not a lock file of this program; move it away, then try again"
[ "$(cat err.txt)" = "$expected" ] || fail "said: $(cat err.txt)"
[ "$(cat "$work/documents/thesis.docx")" = 'three years of work' ] || fail "the link's target is gone or changed"
[ -L .tarvelin.lock ] || fail "the link is gone"
[ ! -e public.key ] && [ ! -e private.key ] || fail "keys were written without the lock"
echo "a link as the lock file: refused by name; it and its target stay"
