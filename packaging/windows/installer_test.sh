#!/usr/bin/env bash
# The installer and its uninstaller under Wine, both silent (/S), as a user
# without administrator rights: what is installed, where, the Start menu
# entry and the uninstaller's registration; then the uninstall leaves every
# key file and anything else the user put in the folders, and nothing it
# installed. Usage: installer_test.sh WINE SETUP FILES VERSION
set -euo pipefail
wine=$1 setup=$2 files=$3 version=$4
# Wine would mirror the Start menu entry into the Linux desktop's menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
status=0
fail() { echo "installer_test: $*" >&2; status=1; }
run() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { run winepath -u "$1"; }

instdir=$(unix_path "$(run cmd /c echo %LOCALAPPDATA%)\\Programs\\Tarvelin")
profile=$(run cmd /c echo %USERPROFILE%)
userdir=$(unix_path "$profile")
shortcut=$(unix_path "$(run cmd /c echo %APPDATA%)\\Microsoft\\Windows\\Start Menu\\Programs\\Tarvelin.lnk")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin'
installed=(tarvelin.exe tarvelin-cli.exe LICENSE.txt README.txt)
[ -n "$instdir" ] && [ -n "$userdir" ] && [ "$instdir" != / ] || { echo "installer_test: no Wine profile" >&2; exit 1; }
reg_value() { run reg query "$key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
# What an earlier, interrupted run left in this test's Wine profile.
clean() {
  rm -rf "$instdir" "$shortcut" "$userdir/public.key" "$userdir/private.key"
  "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
}
clean
trap clean EXIT

# The uninstaller copies itself out of the folder, starts that copy and
# returns; the copy is done once it has deleted the uninstaller itself and,
# where nothing else is left, the folder.
uninstall_and_wait() {
  local quiet exe
  quiet=$(reg_value QuietUninstallString)
  exe=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<<"$quiet")
  [ -n "$exe" ] || { fail "QuietUninstallString is '$quiet', not a quoted program and /S"; return; }
  "$wine" "$exe" /S 2>/dev/null || { fail "the uninstaller failed"; return; }
  for _ in $(seq 600); do
    [ ! -e "$instdir/uninstall.exe" ] && { [ "$1" = kept ] || [ ! -e "$instdir" ]; } && return
    sleep 0.1
  done
  fail "the uninstaller had not finished after a minute"
}

# Each case: what the user has put beside the installed files before
# uninstalling, as FOLDER:NAME (install = the install folder, user = the
# user's folder, where the Start menu entry starts the window).
cases=(
  "nothing else:"
  "a pair in both folders:install:public.key install:private.key user:public.key user:private.key"
  "a backup folder and a note:install:backup/private.key install:notes.txt"
)
for entry in "${cases[@]}"; do
  name=${entry%%:*}
  IFS=' ' read -r -a placed <<<"${entry#*:}"
  echo "-- $name"
  "$wine" "$setup" /S 2>/dev/null || fail "$name: the silent install failed"
  for file in "${installed[@]}"; do
    cmp -s "$instdir/$file" "$files/$file" || fail "$name: $file is not installed as packed"
  done
  [ -f "$instdir/uninstall.exe" ] || fail "$name: no uninstall.exe"
  [ "$(find "$instdir" -mindepth 1 | wc -l)" -eq 5 ] || fail "$name: the folder holds $(ls "$instdir")"
  strings -e l "$shortcut" 2>/dev/null | grep -qi 'Programs\\Tarvelin\\tarvelin.exe' \
    || fail "$name: the Start menu entry does not start the installed tarvelin.exe"
  # Its current directory, where the window reads and writes the pair.
  strings -e l "$shortcut" 2>/dev/null | grep -qixF "$profile" \
    || fail "$name: the Start menu entry does not start in the user's folder, $profile"
  [ "$(reg_value DisplayVersion)" = "$version" ] || fail "$name: registered as version '$(reg_value DisplayVersion)'"
  [ "$(reg_value UninstallString)" = "\"$(run winepath -w "$instdir")\\uninstall.exe\"" ] \
    || fail "$name: UninstallString is '$(reg_value UninstallString)'"

  kept=()
  for item in "${placed[@]}"; do
    folder=$instdir; [ "${item%%:*}" = user ] && folder=$userdir
    path=$folder/${item#*:}
    mkdir -p "$(dirname "$path")"
    echo "$name $item" >"$path"
    kept+=("$path|$name $item")
  done
  uninstall_and_wait "$([ ${#placed[@]} -gt 0 ] && echo kept || echo none)"
  # A key file, or anything else the user keeps, survives as it was.
  for record in "${kept[@]}"; do
    path=${record%%|*}
    [ "$(cat "$path" 2>/dev/null)" = "${record#*|}" ] || fail "$name: $path did not survive the uninstall as it was"
  done
  for file in "${installed[@]}" uninstall.exe; do
    [ ! -e "$instdir/$file" ] || fail "$name: $file is still installed"
  done
  [ ! -e "$shortcut" ] || fail "$name: the Start menu entry is still there"
  "$wine" reg query "$key" >/dev/null 2>&1 && fail "$name: the uninstaller is still registered"
  if [ ${#placed[@]} -eq 0 ]; then
    [ ! -e "$instdir" ] || fail "$name: the empty install folder is still there"
  fi
  clean
done
exit "$status"
