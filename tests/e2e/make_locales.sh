#!/usr/bin/env bash
# Makes each LOCALE (language_TERRITORY.CHARSET) into DIR, for LOCPATH.
# Usage: make_locales.sh DIR LOCALE...
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
for locale in "$@"; do
  localedef -i "${locale%%.*}" -f "${locale#*.}" "$dir/$locale"
done
