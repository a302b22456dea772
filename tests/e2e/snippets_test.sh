#!/usr/bin/env bash
# Each `snippet` language, compiled and run with a test program of its own
# (tests/e2e/snippets/) against signatures tarvelin-cli made, at 1024, 2048
# and 4096 bits: the valid signature and that of empty data are true; one bit
# flipped in the data or the signature, other data, another key, the big-endian
# order, a signature a byte short or long, an empty one and one above the
# modulus are false.
#   cpp     MinGW-w64 g++ (posix), run under Wine: Wine's own CryptoAPI
#   c       gcc as C and g++ as C++, with libcrypto
#   csharp  Mono's mcs and mono
#   delphi  Free Pascal in Delphi mode, for win64 with an RTL built here from
#           fpc-source, run under Wine; the unit as printed, with only the RTL.
# Then key rotation, in each language: a file with two keys (1024 and 2048
# bits) is true for a signature of either and false for a third key's, a
# damaged one and one of either key's length that is the other's signature;
# and two files with their own --function and --name (those two keys, and the
# third alone) in one program, both functions called: C as two translation
# units and as one (a unity build) with gcc and g++, C++ the same with MinGW,
# C# in one assembly, Delphi as two units of one program.
# The file of the two keys is that of 16 (the first two and 14 more) with the
# licence check, and its programs check licence files as well: signed by the
# first, the second and the sixteenth key, CRLF-converted, with blanks at the
# line ends, true; one byte of the text or of the signature changed, another
# key's, the block cut off, more after it, empty, the text alone, and every
# cut of a licence short of its END line, false; and tarvelin-cli verify says
# the same of each. The C program runs under AddressSanitizer and UBSan, its
# licence in a buffer of its very length, and the Delphi one with range checks:
# no cut reads past the end.
# The Delphi unit hashes all of 4 GiB + 3 bytes (snippets/chunks.pas) under
# Wine: the signature tarvelin-cli made of that many zeros holds.
# Prints the table of language, size, case and result, and how long the Wine
# part took. Usage: snippets_test.sh TARVELIN-CLI
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
export LC_ALL=C
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mingw=x86_64-w64-mingw32-g++-posix
fpcsrc=
command -v fpc >/dev/null && fpcsrc=/usr/share/fpcsrc/$(fpc -iV)/rtl
for tool in gcc g++ mcs mono fpc python3 "$mingw" "$wine" "$wineserver"; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -d "$fpcsrc/win64" ] || missing "the Free Pascal sources (fpc-source)"
[ -e /usr/include/openssl/decoder.h ] || missing "OpenSSL 3's headers (libssl-dev)"

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
wine_up=
stop_wine() { [ -z "$wine_up" ] || "$wineserver" -k 2>/dev/null || true; }
trap 'stop_wine; cleanup' EXIT

flip() { python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[int(sys.argv[3]) % len(b)] ^= 1 << int(sys.argv[4]); open(sys.argv[2], "wb").write(b)' "$@"; }

# The cases of one key size in $1/cases, each NAME.data and NAME.sig, and what
# each must give in $1/expected.
make_cases() {
  local dir=$1 bits=$2
  mkdir -p "$dir/cases"
  "$cli" generate --bits "$bits" --public "$dir/public.key" --private "$dir/private.key" >/dev/null 2>&1
  "$cli" generate --bits "$bits" --public "$dir/other.public" --private "$dir/other.private" >/dev/null 2>&1
  cd "$dir/cases"
  printf 'licence: Jane Doe, until 2027-12-31\n' >licence
  printf 'licence: Jane Doe, until 2099-12-31\n' >forged
  : >empty
  "$cli" sign --private ../private.key --out licence.sig licence
  signed() { cp "$2" "$1.data"; "$cli" sign "${@:3}" --out "$1.sig" "$2"; }
  signed valid licence --private ../private.key
  signed empty-data empty --private ../private.key
  "$cli" sign --private ../private.key --out other-data.sig forged && cp licence other-data.data
  signed other-key licence --private ../other.private
  signed big-endian licence --private ../private.key --byte-order big
  flip licence data-bit-flipped.data 5 0 && cp licence.sig data-bit-flipped.sig
  flip licence.sig signature-bit-flipped.sig $((bits / 16)) 4 && cp licence signature-bit-flipped.data
  head -c -1 licence.sig >truncated.sig && cp licence truncated.data
  { cat licence.sig; printf '\0'; } >one-byte-longer.sig && cp licence one-byte-longer.data
  : >empty-signature.sig && cp licence empty-signature.data
  head -c $((bits / 8)) /dev/zero | tr '\0' '\377' >above-modulus.sig && cp licence above-modulus.data
  rm licence.sig
  printf '%s\n' valid empty-data data-bit-flipped signature-bit-flipped other-data other-key big-endian truncated \
    one-byte-longer empty-signature above-modulus >list
  sed -e 's/^\(valid\|empty-data\)$/& true/' -e '/ true$/!s/$/ false/' list >../expected
  # The files must say what their names say.
  "$cli" verify --public ../public.key --signature valid.sig valid.data >/dev/null || fail "$bits: tarvelin-cli rejects its own signature"
  for name in data-bit-flipped signature-bit-flipped other-data other-key; do
    ! "$cli" verify --public ../public.key --signature "$name.sig" "$name.data" >/dev/null 2>&1 ||
      fail "$bits: tarvelin-cli accepts the $name case"
  done
  cd "$work"
}

# The file `snippet` prints, checked against `show`: the key text is its very text.
snippet() {
  local lang=$1 notation=$2 name=$3 dir=$4 out=$5
  "$cli" snippet --language "$lang" --public "$dir/public.key" >"$out"
  "$cli" show --notation "$notation" --key public --name "$name" --wrap 16 --public "$dir/public.key" >"$out.key"
  [[ "$(cat "$out")" == *"$(cat "$out.key")"* ]] ||
    fail "$lang $dir: the embedded key is not the text 'show' prints"
}

# Runs a compiled check in the case folder and records its answers against expected.
results=$work/results
: >"$results"
record() {
  local lang=$1 bits=$2 got=$3
  diff <(cut -d' ' -f1 "$work/$bits/expected") <(cut -d' ' -f1 "$got") >/dev/null ||
    fail "$lang $bits: the check program did not answer every case: $(cat "$got")"
  # The cuts of a licence are one row, unless one is wrong.
  join <(sort "$work/$bits/expected") <(sort "$got") | while read -r name want have; do
    [ "$want" != "$have" ] || [[ $name != licence-cut-* ]] || continue
    printf '%-7s %5s  %-22s %-5s %-5s %s\n' "$lang" "$bits" "$name" "$want" "$have" "$([ "$want" = "$have" ] && echo ok || echo WRONG)"
  done >>"$results"
  if grep -q '^licence-cut-' "$got"; then
    printf '%-7s %5s  %-22s %-5s %-5s %s\n' "$lang" "$bits" "licence cut at 0-$length" "..." "..." \
      "$(join <(sort "$work/$bits/expected") <(sort "$got") | grep '^licence-cut-' | awk '$2 != $3 { n++ } END { print n ? n " WRONG" : "ok" }')"
  fi >>"$results"
}

sizes=(1024 2048 4096)
for bits in "${sizes[@]}"; do
  make_cases "$work/$bits" "$bits"
done

# The rotation cases in $work/rotation/cases: keys first (1024 bits) and second
# (2048) in one file, third (2048) in another; "NAME OLD NEW" in expected-two
# says what each file's function must give, expected what the first one must.
rot=$work/rotation
mkdir -p "$rot/cases"
for key in first:1024 second:2048 third:2048; do
  "$cli" generate --bits "${key#*:}" --public "$rot/${key%:*}.public" --private "$rot/${key%:*}.private" >/dev/null 2>&1
done
cd "$rot/cases"
printf 'licence: Jane Doe, until 2027-12-31\n' >licence
printf 'licence: Jane Doe, until 2099-12-31\n' >forged
for key in first second third; do
  "$cli" sign --private "../$key.private" --out "by-$key.sig" licence && cp licence "by-$key.data"
done
flip by-first.sig first-damaged.sig 40 2 && cp licence first-damaged.data
flip by-second.sig second-damaged.sig 200 6 && cp licence second-damaged.data
cp by-second.sig other-data.sig && cp forged other-data.data
"$cli" sign --private ../second.private --byte-order big --out second-big-endian.sig licence && cp licence second-big-endian.data
# The first key's signature as long as the second's, and the second's a byte short.
{ cat by-first.sig; head -c 128 /dev/zero; } >first-as-long-as-second.sig && cp licence first-as-long-as-second.data
head -c -1 by-second.sig >second-truncated.sig && cp licence second-truncated.data
: >empty-signature.sig && cp licence empty-signature.data
cat >../expected-two <<'CASES'
by-first true false
by-second true false
by-third false true
first-damaged false false
second-damaged false false
other-data false false
second-big-endian false false
first-as-long-as-second false false
second-truncated false false
empty-signature false false
CASES
cut -d' ' -f1 ../expected-two >list
cut -d' ' -f1,2 ../expected-two >../expected
# 14 more keys, for a licence check of 16; the licence cases.
keys16=(--public ../first.public --public ../second.public)
for i in $(seq 3 16); do
  "$cli" generate --bits 1024 --public "../k$i.public" --private "../k$i.private" >/dev/null 2>&1
  keys16+=(--public "../k$i.public")
done
printf 'Licensee: Jane Doe\nExpires: 2027-12-31\nSeats: 5\n' >licence.txt
for key in first:first second:second sixteenth:k16 other-key:third; do
  "$cli" sign --licence --private "../${key#*:}.private" -o "licence-${key%:*}.lic" licence.txt
done
sed 's/$/\r/' licence-first.lic >licence-crlf.lic
sed 's/$/ \t /' licence-second.lic >licence-blanks.lic
flip licence-first.lic licence-text-changed.lic 12 1
flip licence-first.lic licence-signature-changed.lic $(($(wc -c <licence.txt) + 50)) 0
head -n -1 licence-first.lic >licence-cut-off.lic
{ cat licence-first.lic; echo more; } >licence-more-after.lic
: >licence-empty.lic
cp licence.txt licence-text-only.lic
length=$(wc -c <licence-first.lic)
for n in $(seq 0 "$length"); do head -c "$n" licence-first.lic >"licence-cut-$n.lic"; done
{
  printf '%s true\n' licence-first licence-second licence-sixteenth licence-crlf licence-blanks
  printf '%s false\n' licence-other-key licence-text-changed licence-signature-changed licence-cut-off \
    licence-more-after licence-empty licence-text-only
  # A cut is a licence only when all of its END line is there.
  for n in $(seq 0 "$length"); do
    printf 'licence-cut-%s %s\n' "$n" "$([ "$n" -ge $((length - 1)) ] && echo true || echo false)"
  done
} >../expected-licence
cut -d' ' -f1 ../expected-licence | cat list - >list-licence
cat ../expected-licence >>../expected
# tarvelin-cli verify, with the 16 keys, says the same of each licence.
# A file with no block at all is no licence: it cannot be checked (2).
while read -r name want; do
  status=0
  "$cli" verify -q "${keys16[@]}" "$name.lic" 2>/dev/null || status=$?
  expect=1
  [ "$want" = false ] || expect=0
  grep -q -- '-----BEGIN TARVELIN SIGNATURE-----' "$name.lic" || expect=2
  [ "$status" = "$expect" ] || fail "tarvelin-cli verify gives $status for $name, not $expect"
done <../expected-licence
cd "$work"
rotation() { # LANGUAGE OUT: the file of the 16 keys with the licence check, default names
  (cd "$rot/cases" && "$cli" snippet --language "$1" --licence "${keys16[@]}") >"$2"
}
old_and_new() { # LANGUAGE OLD NEW [SED]: the two files with functions and names of their own
  local old=CheckOld new=CheckNew
  [ "$1" != c ] || { old=check_old new=check_new; }
  "$cli" snippet --language "$1" --public "$rot/first.public" --public "$rot/second.public" --function "$old" \
    --name OldKey >"$2"
  "$cli" snippet --language "$1" --public "$rot/third.public" --function "$new" --name NewKey >"$3"
}
record_two() { # LABEL GOT
  diff <(cut -d' ' -f1 "$rot/expected-two") <(cut -d' ' -f1 "$2") >/dev/null ||
    fail "$1: the check program did not answer every case: $(cat "$2")"
  join <(sort "$rot/expected-two") <(sort "$2") | while read -r name old new got_old got_new; do
    printf '%-7s %5s  %-22s %-5s %-5s %s\n' "$1" "two" "$name" "$old/$new" "$got_old/$got_new" \
      "$([ "$old $new" = "$got_old $got_new" ] && echo ok || echo WRONG)"
  done >>"$results"
}

# c: as C and as C++.
for bits in "${sizes[@]}"; do
  d=$work/$bits/c && mkdir -p "$d"
  snippet c cpp public_key "$work/$bits" "$d/verify.c"
  gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$d/check" "$d/verify.c" "$here/snippets/check.c" -lcrypto ||
    fail "gcc rejects the C file"
  g++ -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$d/check-cxx" "$d/verify.c" "$here/snippets/check.c" -lcrypto ||
    fail "g++ rejects the C file as C++"
  (cd "$work/$bits/cases" && "$d/check" list) >"$d/got" || fail "c $bits: the check program failed"
  (cd "$work/$bits/cases" && "$d/check-cxx" list) >"$d/got-cxx" || fail "c $bits (as C++): the check program failed"
  record c "$bits" "$d/got"
  record "c/c++" "$bits" "$d/got-cxx"
done

# c: one file of two keys; two files in one program, as two translation units
# and as one.
d=$rot/c && mkdir -p "$d"
rotation c "$d/verify.c"
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -DLICENCE -fsanitize=address,undefined -fno-sanitize-recover=all \
  -o "$d/check" "$d/verify.c" "$here/snippets/check.c" -lcrypto || fail "gcc rejects the C file of 16 keys"
(cd "$rot/cases" && ASAN_OPTIONS=detect_leaks=0 "$d/check" list-licence) >"$d/got" ||
  fail "c rotation: the check program failed"
record c rotation "$d/got"
old_and_new c "$d/old.c" "$d/new.c"
cat "$d/old.c" "$d/new.c" >"$d/unity.c"
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$d/two" "$d/old.c" "$d/new.c" "$here/snippets/two.c" -lcrypto ||
  fail "gcc does not link two C files with functions of their own into one program"
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$d/unity" "$d/unity.c" "$here/snippets/two.c" -lcrypto ||
  fail "gcc rejects two C files with functions of their own in one translation unit"
g++ -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$d/unity-cxx" "$d/unity.c" "$here/snippets/two.c" -lcrypto ||
  fail "g++ rejects two C files with functions of their own in one translation unit"
for program in two unity unity-cxx; do
  (cd "$rot/cases" && "$d/$program" list) >"$d/got-$program" || fail "c $program: the check program failed"
done
record_two "c" "$d/got-two"
record_two "c unity" "$d/got-unity"
record_two "c++ uni" "$d/got-unity-cxx"

# csharp
for bits in "${sizes[@]}"; do
  d=$work/$bits/csharp && mkdir -p "$d"
  snippet csharp csharp PublicKey "$work/$bits" "$d/SignatureCheck.cs"
  mcs -warnaserror -out:"$d/check.exe" "$d/SignatureCheck.cs" "$here/snippets/check.cs" >"$d/mcs.log" 2>&1 ||
    { cat "$d/mcs.log" >&2; fail "mcs rejects the C# file"; }
  (cd "$work/$bits/cases" && mono "$d/check.exe" list) >"$d/got" || fail "csharp $bits: the check program failed"
  record csharp "$bits" "$d/got"
done

# csharp: one file of two keys; two files in one assembly.
d=$rot/csharp && mkdir -p "$d"
rotation csharp "$d/SignatureCheck.cs"
mcs -warnaserror -define:LICENCE -out:"$d/check.exe" "$d/SignatureCheck.cs" "$here/snippets/check.cs" >"$d/mcs.log" 2>&1 ||
  { cat "$d/mcs.log" >&2; fail "mcs rejects the C# file of 16 keys"; }
(cd "$rot/cases" && mono "$d/check.exe" list-licence) >"$d/got" || fail "csharp rotation: the check program failed"
record csharp rotation "$d/got"
old_and_new csharp "$d/Old.cs" "$d/New.cs"
mcs -warnaserror -out:"$d/two.exe" "$d/Old.cs" "$d/New.cs" "$here/snippets/two.cs" >"$d/mcs-two.log" 2>&1 ||
  { cat "$d/mcs-two.log" >&2; fail "mcs does not build two C# files with functions of their own into one assembly"; }
(cd "$rot/cases" && mono "$d/two.exe" list) >"$d/got-two" || fail "csharp two: the check program failed"
record_two csharp "$d/got-two"

# The win64 RTL for Free Pascal, from its sources.
rtl=$work/fpc-win64 && mkdir -p "$rtl"
fpcw=(fpc -n -Twin64 -Px86_64 -FU"$rtl" -Fu"$rtl" -Fi"$fpcsrc/inc" -Fi"$fpcsrc/x86_64" -Fi"$fpcsrc/win" -Fi"$fpcsrc/win64" -v0)
(cd "$fpcsrc/win64" &&
  "${fpcw[@]}" -Us -Sg system.pp &&
  "${fpcw[@]}" -Fi"$fpcsrc/objpas" "$fpcsrc/objpas/objpas.pp" &&
  "${fpcw[@]}" -Fi"$fpcsrc/objpas/sysutils" -Fi"$fpcsrc/objpas/classes" -Fi"$fpcsrc/objpas" -Fi"$fpcsrc/win/wininc" \
    -Fu"$fpcsrc/x86_64" -Fu"$fpcsrc/win/wininc" -Fu"$fpcsrc/win" -Fu"$fpcsrc/inc" -Fu"$fpcsrc/objpas" buildrtl.pp) \
  >"$work/rtl.log" 2>&1 || { tail -20 "$work/rtl.log" >&2; fail "Free Pascal's win64 RTL does not build"; }

# 4 GiB + 3 bytes of zeros through a pipe, signed while the Wine part starts.
head -c $(((1 << 32) + 3)) /dev/zero |
  "$cli" sign --private "$work/1024/private.key" --public "$work/1024/public.key" -o "$work/zeros.sig" - &
zeros_signed=$!

wine_start=$SECONDS
# One server for all the runs; should the script be killed before it stops the
# server, the server still ends 30 s after the last program.
mkdir -p "$WINEPREFIX"
"$wineserver" -p30
wine_up=1
timeout 120 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot failed"; }

# cpp
for bits in "${sizes[@]}"; do
  d=$work/$bits/cpp && mkdir -p "$d"
  snippet cpp cpp publicKey "$work/$bits" "$d/verify.cpp"
  "$mingw" -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -o "$d/check.exe" "$d/verify.cpp" \
    "$here/snippets/check.cpp" -ladvapi32 || fail "MinGW-w64 g++ rejects the C++ file"
  (cd "$work/$bits/cases" && timeout 60 "$wine" "$d/check.exe" list) | tr -d '\r' >"$d/got" ||
    fail "cpp $bits: the check program failed under Wine"
  record cpp "$bits" "$d/got"
done

# cpp: one file of two keys; two files in one program, as two translation
# units and as one.
d=$rot/cpp && mkdir -p "$d"
rotation cpp "$d/verify.cpp"
"$mingw" -std=c++17 -Wall -Wextra -Wpedantic -Werror -DLICENCE -static -o "$d/check.exe" "$d/verify.cpp" \
  "$here/snippets/check.cpp" -ladvapi32 || fail "MinGW-w64 g++ rejects the C++ file of 16 keys"
(cd "$rot/cases" && timeout 60 "$wine" "$d/check.exe" list-licence) | tr -d '\r' >"$d/got" ||
  fail "cpp rotation: the check program failed under Wine"
record cpp rotation "$d/got"
old_and_new cpp "$d/old.cpp" "$d/new.cpp"
cat "$d/old.cpp" "$d/new.cpp" >"$d/unity.cpp"
"$mingw" -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -o "$d/two.exe" "$d/old.cpp" "$d/new.cpp" \
  "$here/snippets/two.cpp" -ladvapi32 || fail "MinGW-w64 g++ does not link two C++ files with functions of their own"
"$mingw" -std=c++17 -Wall -Wextra -Wpedantic -Werror -static -o "$d/unity.exe" "$d/unity.cpp" \
  "$here/snippets/two.cpp" -ladvapi32 || fail "MinGW-w64 g++ rejects two C++ files with functions of their own in one unit"
for program in two unity; do
  (cd "$rot/cases" && timeout 60 "$wine" "$d/$program.exe" list) | tr -d '\r' >"$d/got-$program" ||
    fail "cpp $program: the check program failed under Wine"
done
record_two cpp "$d/got-two"
record_two "cpp uni" "$d/got-unity"

# delphi
for bits in "${sizes[@]}"; do
  d=$work/$bits/delphi && mkdir -p "$d"
  snippet delphi delphi PublicKey "$work/$bits" "$d/SignatureCheck.pas"
  cp "$here/snippets/check.pas" "$d/"
  (cd "$d" && fpc -n -Twin64 -Px86_64 -Mdelphi -Sew -vwn -Fu"$rtl" -FU"$d" -o"$d/check.exe" check.pas) \
    >"$d/fpc.log" 2>&1 || { cat "$d/fpc.log" >&2; fail "Free Pascal rejects the Delphi unit"; }
  (cd "$work/$bits/cases" && timeout 60 "$wine" "$d/check.exe" list) | tr -d '\r' >"$d/got" ||
    fail "delphi $bits: the check program failed under Wine"
  record delphi "$bits" "$d/got"
  if [ "$bits" = 1024 ]; then
    cp "$here/snippets/chunks.pas" "$d/"
    (cd "$d" && fpc -n -Twin64 -Px86_64 -Mdelphi -Sew -vwn -Fu"$rtl" -FU"$d" -o"$d/chunks.exe" chunks.pas) \
      >"$d/fpc-chunks.log" 2>&1 || { cat "$d/fpc-chunks.log" >&2; fail "Free Pascal rejects the chunk check"; }
    wait "$zeros_signed" || fail "tarvelin-cli could not sign 4 GiB of zeros"
    # The longest run of all, beside the rest.
    (timeout 240 "$wine" "$d/chunks.exe" "$work/zeros.sig" | tr -d '\r' >"$d/got-chunks") &
    chunks_run=$!
  fi
done

# delphi: one unit of two keys; two units in one program.
d=$rot/delphi && mkdir -p "$d"
rotation delphi "$d/SignatureCheck.pas"
old_and_new delphi "$d/CheckOldUnit.pas" "$d/CheckNewUnit.pas"
cp "$here/snippets/check.pas" "$here/snippets/two.pas" "$d/"
for program in check two; do
  # With range checks: a licence cut anywhere must not index past its end.
  (cd "$d" && fpc -n -Twin64 -Px86_64 -Mdelphi -Sew -vwn -Cr -dLICENCE -Fu"$rtl" -FU"$d" -o"$d/$program.exe" $program.pas) \
    >"$d/fpc-$program.log" 2>&1 || { cat "$d/fpc-$program.log" >&2; fail "Free Pascal rejects the Delphi units ($program)"; }
  list=list && [ $program = two ] || list=list-licence
  (cd "$rot/cases" && timeout 60 "$wine" "$d/$program.exe" $list) | tr -d '\r' >"$d/got-$program" ||
    fail "delphi $program: the check program failed under Wine"
done
record delphi rotation "$d/got-check"
record_two delphi "$d/got-two"
wait "$chunks_run" || fail "the Delphi chunk check failed under Wine"
[ "$(cat "$work/1024/delphi/got-chunks")" = true ] || fail "the Delphi unit does not hash all of 4 GiB + 3 bytes"
printf '%-7s %5s  %-22s %-5s %-5s %s\n' delphi 1024 "4 GiB + 3 zero bytes" true true ok >>"$results"
wine_seconds=$((SECONDS - wine_start))

printf '%-7s %5s  %-22s %-5s %-5s\n' language bits case want got
cat "$results"
echo "the Wine part (start, cpp and delphi at ${#sizes[@]} sizes and rotation) took ${wine_seconds}s"
! grep -q 'WRONG$' "$results" || fail "a snippet gave a wrong answer (see the table)"
echo "every snippet answers every case right"
