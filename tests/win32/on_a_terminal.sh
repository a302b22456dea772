#!/usr/bin/env bash
# Runs a command with a pseudo-terminal as its standard input, which Wine
# makes the console of the Windows programs it starts; prints what the
# command printed and ends with its status. Usage: on_a_terminal.sh COMMAND...
set -euo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
script -qec "$(printf '%q ' "$@") >$(printf '%q' "$log") 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$log"
exit "$status"
