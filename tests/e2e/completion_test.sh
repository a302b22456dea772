#!/usr/bin/env bash
# cmake --install puts the bash completion where bash-completion finds it, and
# it completes what the program takes: every command that --help lists, every
# option of each command's --help, the values of the choice options, and file
# names where a file is wanted.
# Usage: completion_test.sh BUILD-DIR TARVELIN-CLI
set -euo pipefail
cli=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
script=$prefix/share/bash-completion/completions/tarvelin-cli
[ -f "$script" ] || fail "no completion installed at share/bash-completion/completions/tarvelin-cli"
# shellcheck source=/dev/null
source "$script"
[ "$(complete -p tarvelin-cli)" = "complete -F _tarvelin_cli tarvelin-cli" ] || fail "$(complete -p tarvelin-cli)"

# What the completion offers for the command line "$@", the last word being completed.
offered() {
  COMP_WORDS=(tarvelin-cli "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarvelin_cli
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "tarvelin-cli $* <TAB>: got '$got', want '$want'"
}

commands=$("$cli" --help | sed -n '/^Subcommands:/,$s/^  \([a-z-]\+\) .*/\1/p' | sort)
[ -n "$commands" ] || fail "no commands in tarvelin-cli --help"
[ "$(offered '' | grep -v '^-')" = "$commands" ] || fail "the commands offered are not those of --help"
for command in $commands; do
  # The names column: "  -b,--bits BITS   key length ...".
  want=$("$cli" "$command" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sort -u)
  got=$(offered "$command" - | sort -u)
  [ "$got" = "$want" ] || fail "$command: the options offered differ from --help: $(diff <(echo "$want") <(echo "$got") | tr '\n' ' ')"
done

expect "generate " ge
expect "1024 2048 3072 4096 512 " generate --bits ''
expect "1024 " generate -b 10
expect "cpp csharp " show --notation c
expect "both private public " show --key ''
expect "private public " export --key ''
expect "big capi " sign --byte-order ''
expect "oaep pkcs1 " decrypt --padding ''
expect "env: fd: file: " import --passin ''
expect "--private " decrypt --pr
expect "--private " encrypt --pr
expect "--language " snippet --la
expect "c cpp csharp delphi " snippet --language ''
cd "$(mktemp -d)"
touch public.key private.key licence.txt
expect "private.key public.key " info p
expect "licence.txt " sign --out li
expect "file:licence.txt " import --passin file:l
# As bash splits it at the colon, the default.
expect "licence.txt " import --passin file : l
expect ":licence.txt :private.key :public.key " import --passin file :
export TARVELIN_COMPLETION_TEST=1
expect "TARVELIN_COMPLETION_TEST " import --passin env : TARVELIN_COMPLETION_T
echo "completion installed; it offers every command, option and choice of --help, and file names"
