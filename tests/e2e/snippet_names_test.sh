#!/usr/bin/env bash
# `snippet --name`: every name it takes gives a file that each compiler the
# README names compiles without a warning, in every language the file is said
# to compile as; every name it refuses gets one line and exit 2. The names
# tried are those that broke the files before (a name the headers declare or
# define, main, reserved words of the other language, inherited members) and
# the like. For a refused name the table shows what the compilers say of the
# file with that name put in by hand: a refusal that compiles there is only
# caution, never a failure.
#   c       gcc as C99 and as GNU C, g++ as C++17 and as GNU C++ (-c, with libcrypto's headers)
#   cpp     MinGW-w64 g++ (posix) as C++17 and as GNU C++ (-c, with windows.h)
#   csharp  Mono's mcs (a library)
#   delphi  Free Pascal in Delphi mode, on this machine, the unit alone
# Then `snippet --function` the same way, with two keys: every function name
# taken compiles (the file by hand for a refused one is the default file with
# the name put in place of its function's).
# Usage: snippet_names_test.sh TARVELIN-CLI
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
export LC_ALL=C
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

mingw=x86_64-w64-mingw32-g++-posix
need gcc g++ mcs fpc python3 "$mingw"
[ -e /usr/include/openssl/decoder.h ] || missing "OpenSSL 3's headers (libssl-dev)"

cd "$work"
"$cli" generate --bits 1024 >/dev/null 2>&1
warn=(-Wall -Wextra -Wpedantic -Werror)

# Compiles FILE as LANGUAGE with each of its compilers at once; prints, for
# each, "compiler: ok" or its first complaint, separated by '|'. MODE "one"
# asks only the first compiler.
compile() {
  local lang=$1 file=$2 mode=${3:-all} labels=() commands=() i
  case $lang in
    c)
      labels=("gcc -std=c99" "gcc (GNU C)" "g++ -std=c++17" "g++ (GNU C++)")
      commands=("gcc -x c -std=c99" "gcc -x c" "g++ -x c++ -std=c++17" "g++ -x c++") ;;
    cpp)
      labels=("mingw g++ -std=c++17" "mingw g++ (GNU C++)")
      commands=("$mingw -std=c++17" "$mingw") ;;
    csharp)
      labels=(mcs) commands=(mcs) ;;
    delphi)
      labels=("fpc -Mdelphi") commands=(fpc) ;;
  esac
  [ "$mode" = all ] || { labels=("${labels[0]}"); commands=("${commands[0]}"); }
  for i in "${!commands[@]}"; do
    local out=$work/compile.$i
    case $lang in
      c|cpp) ${commands[$i]} "${warn[@]}" -c -o /dev/null "$file" >"$out" 2>&1 && echo ok >"$out" & ;;
      csharp) mcs -warnaserror -target:library -out:"$work/check.dll" "$file" >"$out" 2>&1 && echo ok >"$out" & ;;
      delphi)
        # Free Pascal finds a unit by its name: the file is named after it.
        local unit
        unit=$(sed -n 's/^unit \([A-Za-z0-9_]*\);$/\1/p' "$file")
        rm -rf "$work/fpc" && mkdir "$work/fpc"
        cp "$file" "$work/fpc/$unit.pas"
        (cd "$work/fpc" && fpc -Mdelphi -Sew -vwn "$unit.pas") >"$out" 2>&1 && echo ok >"$out" & ;;
    esac
  done
  wait
  local answers=()
  for i in "${!commands[@]}"; do
    answers+=("${labels[$i]}: $(grep -m 1 -E '^ok$|error|warning|Error|Warning|Note|Fatal' "$work/compile.$i" || head -n 1 "$work/compile.$i")")
  done
  local IFS='|'
  echo "${answers[*]}"
}

declare -A default=([c]=public_key [cpp]=publicKey [csharp]=PublicKey [delphi]=PublicKey)
declare -A suffix=([c]=c [cpp]=cpp [csharp]=cs [delphi]=pas)
declare -A names=(
  [c]="public_key exit FILE EOF main errno stdin linux unix malloc time SIZE_MAX EVP_MAX_MD_SIZE OSSL_DECODER_CTX_new
       std _key size NULL restrict class __x _Key defined"
  [cpp]="publicKey TRUE interface main small far max WIN32 CryptAcquireContextA ALG_CLASS_HASH GetLastError
         BYTE CryptAcquireContext nullptr __int64 defined"
  [csharp]="PublicKey Console Main value async var Object Equals ToString GetHashCode Finalize await __arglist Array
            System SignatureCheck"
  [delphi]="PublicKey Self on name absolute Integer Exception High DWORD Windows Result Length SysUtils operator
            Begin"
)

table=$work/table
wrong=0
for lang in c cpp csharp delphi; do
  for name in ${names[$lang]}; do
    file=$work/check.${suffix[$lang]}
    set +e
    "$cli" snippet --language "$lang" --name "$name" >"$file" 2>"$work/err"
    status=$?
    set -e
    if [ "$status" = 0 ]; then
      answer=$(compile "$lang" "$file")
      verdict=ok
      [[ "$(tr '|' '\n' <<<"$answer" | grep -cv ': ok$')" = 0 ]] || { verdict=WRONG; wrong=1; }
      printf '%-7s %-22s %-8s %s\n' "$lang" "$name" taken "$answer  $verdict" >>"$table"
    else
      # One line, exit 2, and nothing printed; and what the compilers say of
      # the default file with the name put in.
      verdict=ok
      { [ "$status" = 2 ] && [ "$(wc -l <"$work/err")" = 1 ] && [ ! -s "$file" ]; } || { verdict=WRONG; wrong=1; }
      "$cli" snippet --language "$lang" >"$file.default"
      sed "s/\b${default[$lang]}\b/$name/g" "$file.default" >"$file"
      answer=$(compile "$lang" "$file" "$([ "$lang" = cpp ] && echo one || echo all)")
      printf '%-7s %-22s %-8s %s\n' "$lang" "$name" refused "$(sed 's/^tarvelin-cli: --name: //; s/ (see --help)$//' "$work/err")  $verdict" >>"$table"
      printf '%-7s %-22s %-8s %s\n' "" "" "" "  by hand: $answer" >>"$table"
    fi
  done
done
printf '%-7s %-22s %-8s %s\n' language name answer "compilers"
cat "$table"
[ "$wrong" = 0 ] || fail "a name was taken that a compiler rejects, or refused in more than one line or without exit 2 (see the table)"

# --function, with two keys.
"$cli" generate --bits 1024 --public second.public --private second.private >/dev/null 2>&1
declare -A function=([c]=verify_signature [cpp]=VerifySignature [csharp]=VerifySignature [delphi]=VerifySignature)
declare -A functions=(
  [c]="check_licence max EOF embedded_key public_key main free class"
  [cpp]="CheckLicence TRUE CryptAcquireContext EmbeddedKey main keyBlob"
  [csharp]="CheckLicence Equals Main SignatureCheck"
  [delphi]="CheckLicence Self SignatureCheck VerifyWith Begin"
)
: >"$table"
for lang in c cpp csharp delphi; do
  for name in ${functions[$lang]}; do
    file=$work/check.${suffix[$lang]}
    set +e
    "$cli" snippet --language "$lang" --public public.key --public second.public --function "$name" >"$file" 2>"$work/err"
    status=$?
    set -e
    if [ "$status" = 0 ]; then
      answer=$(compile "$lang" "$file")
      verdict=ok
      [[ "$(tr '|' '\n' <<<"$answer" | grep -cv ': ok$')" = 0 ]] || { verdict=WRONG; wrong=1; }
      printf '%-7s %-22s %-8s %s\n' "$lang" "$name" taken "$answer  $verdict" >>"$table"
    else
      verdict=ok
      { [ "$status" = 2 ] && [ "$(wc -l <"$work/err")" = 1 ] && [ ! -s "$file" ]; } || { verdict=WRONG; wrong=1; }
      "$cli" snippet --language "$lang" --public public.key --public second.public >"$file.default"
      sed "s/\b${function[$lang]}\b/$name/g" "$file.default" >"$file"
      answer=$(compile "$lang" "$file" "$([ "$lang" = cpp ] && echo one || echo all)")
      printf '%-7s %-22s %-8s %s\n' "$lang" "$name" refused "$(sed 's/^tarvelin-cli: \(--function: \)\?//; s/ (see --help)$//' "$work/err")  $verdict" >>"$table"
      printf '%-7s %-22s %-8s %s\n' "" "" "" "  by hand: $answer" >>"$table"
    fi
  done
done
printf '%-7s %-22s %-8s %s\n' language function answer "compilers"
cat "$table"
[ "$wrong" = 0 ] || fail "a function name was taken that a compiler rejects, or refused in more than one line or without exit 2 (see the table)"

echo "every name taken compiles, and every name refused is refused in one line"
