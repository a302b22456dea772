#!/usr/bin/env bash
# The installer and its uninstaller under Wine, both silent (/S), as a user
# without administrator rights: what is installed, where, the Start menu
# entry, the uninstaller's registration and the user's PATH, which a new
# console then finds tarvelin-cli on; then the uninstall leaves every key
# file and anything else the user put in the folders, the rest of the PATH
# as it was, and nothing it installed. A folder that holds another program's
# files of the installer's names is refused, and the uninstaller keeps a file
# that is no longer the one it installed.
# Usage: installer_test.sh WINE SETUP FILES VERSION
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
env_key='HKCU\Environment'
other=$(unix_path 'C:\other-program')
clean() {
  rm -rf "$instdir" "$shortcut" "$userdir/public.key" "$userdir/private.key" "$other"
  "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
  "$wine" reg delete "$env_key" /v Path /f >/dev/null 2>&1 || true
}
# The user's PATH as "TYPE DATA", or "absent".
user_path() {
  local line
  line=$(run reg query "$env_key" /v Path | sed -n 's/^ *Path *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p')
  echo "${line:-absent}"
}
set_user_path() { # TYPE DATA, or "absent"
  if [ "$1" = absent ]; then "$wine" reg delete "$env_key" /v Path /f >/dev/null 2>&1 || true
  else "$wine" reg add "$env_key" /v Path /t "$1" /d "$2" /f >/dev/null 2>&1 || fail "cannot set the PATH to $1 $2"; fi
}
# What a console started now answers to tarvelin-cli --version.
console_finds() { [ "$(run cmd /c tarvelin-cli --version)" = "tarvelin-cli $version" ]; }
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
  [ "$(user_path)" = "REG_EXPAND_SZ $(run winepath -w "$instdir")" ] || fail "$name: the user's PATH is $(user_path)"
  console_finds || fail "$name: a new console does not find tarvelin-cli: $(run cmd /c tarvelin-cli --version)"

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
  [ "$(user_path)" = absent ] || fail "$name: after the uninstall the user's PATH is $(user_path)"
  ! console_finds || fail "$name: a new console still finds tarvelin-cli after the uninstall"
  clean
done

# The user's PATH before the install: the folder is added at its end (unless
# an entry names it already, which the uninstall then keeps), in the value's
# own type, of any length; the uninstall gives back exactly what was there.
# A new console finds tarvelin-cli where Wine's can: Wine cuts the user's PATH
# to about 1,024 characters when a program starts (the value itself stays
# whole) and its cmd searches no further than an empty entry.
win_instdir=$(run winepath -w "$instdir")
long=$(for n in $(seq 80); do printf 'C:\\Program Files\\Tool %02d\\bin;' "$n"; done)
long=${long%;}
path_cases=(
  "other entries, expandable|REG_EXPAND_SZ|%SystemRoot%\\system32;C:\\tools;D:\\x|added|console"
  "an empty entry|REG_EXPAND_SZ|C:\\tools;;D:\\x|added|"
  "a trailing separator|REG_EXPAND_SZ|C:\\tools;|added|console"
  "over 1,024 characters, plain|REG_SZ|$long|added|"
  "the folder already, as a variable|REG_EXPAND_SZ|C:\\tools;%LOCALAPPDATA%\\Programs\\Tarvelin\\|kept|console"
  "the folder already, in other case|REG_SZ|${win_instdir^^};C:\\tools|kept|console"
)
[ ${#long} -gt 2000 ] || fail "the long PATH is only ${#long} characters"
for entry in "${path_cases[@]}"; do
  IFS='|' read -r name type data outcome console <<<"$entry"
  echo "-- PATH: $name"
  set_user_path "$type" "$data"
  before=$(user_path)
  [ "$before" = "$type $data" ] || fail "$name: reg set the PATH to $before"
  "$wine" "$setup" /S 2>/dev/null || fail "$name: the silent install failed"
  if [ "$outcome" = added ]; then
    expected="$data;$win_instdir"; [ "${data: -1}" = ";" ] && expected="$data$win_instdir;"
    [ "$(user_path)" = "$type $expected" ] || fail "$name: after the install the PATH is $(user_path)"
  else
    [ "$(user_path)" = "$before" ] || fail "$name: the install changed the PATH to $(user_path)"
  fi
  [ -z "$console" ] || console_finds || fail "$name: a new console does not find tarvelin-cli"
  uninstall_and_wait none
  [ "$(user_path)" = "$before" ] || fail "$name: after the uninstall the PATH is $(user_path), not $before"
  clean
done

# /NOPATH leaves the PATH as it is.
echo "-- /NOPATH"
set_user_path REG_EXPAND_SZ 'C:\tools'
"$wine" "$setup" /S /NOPATH 2>/dev/null || fail "/NOPATH: the silent install failed"
[ "$(user_path)" = 'REG_EXPAND_SZ C:\tools' ] || fail "/NOPATH: the PATH is $(user_path)"
! console_finds || fail "/NOPATH: a new console finds tarvelin-cli"
uninstall_and_wait none
[ "$(user_path)" = 'REG_EXPAND_SZ C:\tools' ] || fail "/NOPATH: after the uninstall the PATH is $(user_path)"
clean

# A folder (/D=) holding another program's file of one of the installer's
# names: nothing is installed, the file stays as it was, status 2.
for taken in README.txt LICENSE.txt uninstall.exe tarvelin.exe tarvelin-cli.exe; do
  echo "-- /D= a folder with another program's $taken"
  mkdir -p "$other"
  echo "another program's $taken" >"$other/$taken"
  got=0
  "$wine" "$setup" /S '/D=C:\other-program' 2>/dev/null || got=$?
  [ "$got" -eq 2 ] || fail "$taken in the folder: the install exited with $got, not 2"
  [ "$(cat "$other/$taken")" = "another program's $taken" ] || fail "$taken in the folder: it was replaced"
  [ "$(ls -A "$other")" = "$taken" ] || fail "$taken in the folder: it now holds $(ls -A "$other" | tr '\n' ' ')"
  "$wine" reg query "$key" >/dev/null 2>&1 && fail "$taken in the folder: the uninstaller was registered"
  [ "$(user_path)" = absent ] || fail "$taken in the folder: the PATH is $(user_path)"
  clean
done

# Installed twice into its own folder: the second replaces the first. A text
# the user then puts in place of README.txt is not the installer's to delete.
echo "-- reinstalled, then README.txt replaced"
"$wine" "$setup" /S 2>/dev/null || fail "reinstall: the first install failed"
"$wine" "$setup" /S 2>/dev/null || fail "reinstall: installing over its own folder failed"
[ "$(find "$instdir" -mindepth 1 | wc -l)" -eq 5 ] || fail "reinstall: the folder holds $(ls "$instdir")"
echo "the user's own notes" >"$instdir/README.txt"
uninstall_and_wait kept
[ "$(cat "$instdir/README.txt" 2>/dev/null)" = "the user's own notes" ] || fail "reinstall: the user's README.txt was deleted"
for file in tarvelin.exe tarvelin-cli.exe LICENSE.txt uninstall.exe; do
  [ ! -e "$instdir/$file" ] || fail "reinstall: $file is still installed"
done
[ "$(user_path)" = absent ] || fail "reinstall: after the uninstall the PATH is $(user_path)"
clean
exit "$status"
