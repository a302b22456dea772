#!/usr/bin/env bash
# cmake --install puts both man pages where man finds them, mandoc finds no
# fault in them, man formats them without a warning at the usual 80 columns,
# and the tarvelin-cli page describes every command and option,
# long and short, that the program's --help lists.
# Usage: man_test.sh BUILD-DIR TARVELIN-CLI
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
need mandoc man
cli=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
for page in tarvelin tarvelin-cli; do
  file=$(find "$prefix" -path "*/man1/$page.1.gz")
  [ -n "$file" ] || fail "no $page.1.gz installed"
  mandoc -T lint -W warning "$file" || fail "mandoc finds faults in $page.1"
  # groff's own complaints (a line it cannot break) mandoc does not make.
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $page.1: $warnings"
done
page=$prefix/tarvelin-cli.1
gzip -dc "$(find "$prefix" -path '*/man1/tarvelin-cli.1.gz')" >"$page"

commands=$("$cli" --help | sed -n '/^Subcommands:/,$s/^  \([a-z-]\+\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in tarvelin-cli --help"
for command in $commands; do
  grep -qx "\.It Cm $command" "$page" || fail "the man page does not describe $command"
  # Long options anywhere in the help, short ones from the names column ("  -o,--out FILE").
  for option in $( ("$cli" "$command" --help | grep -o -- '--[a-z-]\+'
    "$cli" "$command" --help | sed -n 's/^  \(-[a-zA-Z]\),.*/\1/p') | sort -u); do
    [ "$option" = --help ] || [ "$option" = -h ] && continue
    # mdoc writes --bits as "Fl -bits".
    grep -q "Fl ${option#-}\b" "$page" || fail "the man page does not name $command $option"
  done
done
echo "both man pages installed and clean; every command and option documented"
