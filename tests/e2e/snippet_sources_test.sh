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
#   delphi  Free Pascal in Delphi mode on this machine, against the stand-in
#           CryptoAPI declarations of snippets/counting/; Free Pascal's
#           System.SysUtils is SysUtils, as in the other snippet scripts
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
expected=$'valid true\nflipped false'
cd "$work"

# Runs a check program in the case folder: it must answer both cases right.
answers() { # WHAT PROGRAM...
  local what=$1 got
  shift
  got=$(cd "$work/cases" && "$@" list) || fail "$what: the check program failed"
  [ "$got" = "$expected" ] || fail "$what: answers '$(tr '\n' ' ' <<<"$got")' for the fixture's signature and a flipped bit"
  echo "$what: compiles, and answers both cases right"
}

gcc -std=c99 "${warn[@]}" -o c-check "$sources/VerifySignature.c" "$here/snippets/check.c" -lcrypto ||
  fail "gcc rejects notation/snippets/VerifySignature.c"
answers "VerifySignature.c (gcc -std=c99)" "$work/c-check"
g++ -x c++ -std=c++17 "${warn[@]}" -o cxx-check "$sources/VerifySignature.c" "$here/snippets/check.c" -lcrypto ||
  fail "g++ rejects notation/snippets/VerifySignature.c as C++"
answers "VerifySignature.c (g++ -std=c++17)" "$work/cxx-check"

mcs -warnaserror -out:cs-check.exe "$sources/SignatureCheck.cs" "$here/snippets/check.cs" >mcs.log 2>&1 ||
  { cat mcs.log >&2; fail "mcs rejects notation/snippets/SignatureCheck.cs"; }
answers "SignatureCheck.cs (mcs)" mono "$work/cs-check.exe"

"$mingw" -std=c++17 "${warn[@]}" -fsyntax-only "$sources/VerifySignature.cpp" ||
  fail "MinGW-w64 g++ rejects notation/snippets/VerifySignature.cpp"
echo "VerifySignature.cpp ($mingw -std=c++17 -fsyntax-only): compiles"

mkdir -p "$work/fpc"
sed 's/\bSystem\.SysUtils\b/SysUtils/' "$sources/SignatureCheck.pas" >"$work/fpc/SignatureCheck.pas"
cp "$here/snippets/counting/Winapi.WinCrypt.pas" "$work/fpc/"
(cd "$work/fpc" && fpc -Mdelphi -Sew -vwn SignatureCheck.pas) >fpc.log 2>&1 ||
  { cat fpc.log >&2; fail "Free Pascal rejects notation/snippets/SignatureCheck.pas"; }
echo "SignatureCheck.pas (fpc -Mdelphi): compiles"
echo "every file in notation/snippets/ compiles as it stands"
