#!/usr/bin/env bash
# The files in notation/snippets/ as they stand, with their sample key (the
# pair512 fixture's public key) and default name, in the compilers the files
# `snippet` writes are tried with, warnings as errors:
#   c       gcc as C99 and g++ as C++17 with libcrypto, linked with
#           snippets/check.c and run: the fixture's signature of a licence is
#           true, the licence with one bit flipped false
#   csharp  Mono's mcs with snippets/check.cs, run by mono: the same two cases
#   cpp     MinGW-w64 g++ (posix) as C++17 with windows.h, -fsyntax-only (a run
#           needs Wine: snippets_test.sh runs the files written for real keys)
#   delphi  Free Pascal in Delphi mode on this machine, the unit alone as it
#           stands (it declares the CryptoAPI calls it makes), and it names no
#           unit at all
# The rotation files (VerifyAnyKey.c, VerifyAnyKey.cpp, AnyKeyCheck.cs and
# AnyKeyCheck.pas), whose sample keys are pair512's and other512's, the same
# way; where they run, other512's signature is true as well, and so is
# CheckLicence for a licence either key signed, also CRLF-converted, and false
# for one a byte changed.
# Usage: snippet_sources_test.sh TARVELIN-CLI
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
export LC_ALL=C
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../../notation/snippets" && pwd)
pair=$(cd "$here/../fixtures/pair512" && pwd)
mingw=x86_64-w64-mingw32-g++-posix
need gcc g++ mcs mono fpc python3 "$mingw"
[ -e /usr/include/openssl/decoder.h ] || missing "OpenSSL 3's headers (libssl-dev)"
source "$here/lib.sh"
warn=(-Wall -Wextra -Wpedantic -Werror)

# The cases: the fixture's own signature, and the licence one bit off.
# The key file kept as a private key is kept, or sign warns of its mode.
mkdir -p "$work/cases" && cd "$work/cases"
install -m 600 "$pair/private.key" "$work/private.key"
printf 'licence: Jane Doe, until 2027-12-31\n' >valid.data
"$cli" sign --private "$work/private.key" --public "$pair/public.key" --out valid.sig valid.data
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[5] ^= 1; open(sys.argv[2], "wb").write(b)' \
  valid.data flipped.data
cp valid.sig flipped.sig
printf 'valid\nflipped\n' >list
install -m 600 "$pair/../other512/private.key" "$work/other.private"
"$cli" sign --private "$work/other.private" --public "$pair/../other512/public.key" --out other.sig valid.data
cp valid.data other.data
printf 'valid\nflipped\nother\n' >rotation-list
printf 'Licensee: Jane Doe\nSeats: 5\n' >licence.txt
"$cli" sign --licence --private "$work/private.key" --public "$pair/public.key" -o licence-valid.lic licence.txt
"$cli" sign --licence --private "$work/other.private" --public "$pair/../other512/public.key" -o licence-other.lic \
  licence.txt
sed 's/$/\r/' licence-valid.lic >licence-crlf.lic
sed 's/Jane/Jano/' licence-valid.lic >licence-changed.lic
printf 'licence-valid\nlicence-other\nlicence-crlf\nlicence-changed\n' >>rotation-list
cd "$work"

# Runs a check program in the case folder: it must answer the cases right,
# those of the rotation files when WHAT names one.
answers() { # WHAT PROGRAM...
  local what=$1 got list=list expected=$'valid true\nflipped false'
  [[ $what != *Any* ]] || { list=rotation-list expected=$'valid true\nflipped false\nother true
licence-valid true\nlicence-other true\nlicence-crlf true\nlicence-changed false'; }
  shift
  got=$(cd "$work/cases" && "$@" $list) || fail "$what: the check program failed"
  [ "$got" = "$expected" ] || fail "$what: answers '$(tr '\n' ' ' <<<"$got")' for the fixtures' signatures and a flipped bit"
  echo "$what: compiles, and answers the cases right"
}

for file in VerifySignature.c VerifyAnyKey.c; do
  licence=() && [[ $file != *Any* ]] || licence=(-DLICENCE)
  gcc -std=c99 "${warn[@]}" "${licence[@]}" -o c-check "$sources/$file" "$here/snippets/check.c" -lcrypto ||
    fail "gcc rejects notation/snippets/$file"
  answers "$file (gcc -std=c99)" "$work/c-check"
  g++ -x c++ -std=c++17 "${warn[@]}" "${licence[@]}" -o cxx-check "$sources/$file" "$here/snippets/check.c" -lcrypto ||
    fail "g++ rejects notation/snippets/$file as C++"
  answers "$file (g++ -std=c++17)" "$work/cxx-check"
done

for file in SignatureCheck.cs AnyKeyCheck.cs; do
  licence=() && [[ $file != *Any* ]] || licence=(-define:LICENCE)
  mcs -warnaserror "${licence[@]}" -out:cs-check.exe "$sources/$file" "$here/snippets/check.cs" >mcs.log 2>&1 ||
    { cat mcs.log >&2; fail "mcs rejects notation/snippets/$file"; }
  answers "$file (mcs)" mono "$work/cs-check.exe"
done

for file in VerifySignature.cpp VerifyAnyKey.cpp; do
  "$mingw" -std=c++17 "${warn[@]}" -fsyntax-only "$sources/$file" || fail "MinGW-w64 g++ rejects notation/snippets/$file"
  echo "$file ($mingw -std=c++17 -fsyntax-only): compiles"
done

# Both Delphi files are unit SignatureCheck, which Free Pascal looks for under that name.
for file in SignatureCheck.pas AnyKeyCheck.pas; do
  rm -rf "$work/fpc" && mkdir -p "$work/fpc"
  ! grep -qiE '^\s*uses\b' "$sources/$file" || fail "notation/snippets/$file names a unit"
  cp "$sources/$file" "$work/fpc/SignatureCheck.pas"
  (cd "$work/fpc" && fpc -Mdelphi -Sew -vwn SignatureCheck.pas) >fpc.log 2>&1 ||
    { cat fpc.log >&2; fail "Free Pascal rejects notation/snippets/$file"; }
  echo "$file (fpc -Mdelphi): compiles, alone"
done
echo "every file in notation/snippets/ compiles as it stands"
