#!/usr/bin/env bash
# tarvelin-cli.exe under Wine against the Linux build's tarvelin-cli: the
# same texts of the fixture pair byte for byte, blobs made on Windows read on
# Linux and by CryptoAPI, signatures made on each system verified on the
# other, and passphrases from files and the environment on Windows.
# Usage: linux_cli.sh WINE tarvelin-cli.exe LINUX_TARVELIN_CLI cryptoapi_tool.exe FIXTURES
set -euo pipefail
wine=$1 exe=$2 linux=$3 tool=$4 fixtures=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows() { "$wine" "$exe" "$@"; }

# One run on each system in the same folder: status, output and errors the same.
same() {
  local status_l=0 status_w=0
  "$linux" "$@" >"$work/l.out" 2>"$work/l.err" || status_l=$?
  windows "$@" >"$work/w.out" 2>"$work/w.err" || status_w=$?
  [ "$status_l" = "$status_w" ] || fail "$*: status $status_l on Linux, $status_w on Windows"
  cmp -s "$work/l.out" "$work/w.out" || fail "$*: the outputs differ: $(cmp "$work/l.out" "$work/w.out" 2>&1)"
  cmp -s "$work/l.err" "$work/w.err" || fail "$*: the errors differ: $(diff "$work/l.err" "$work/w.err" | head -n 4)"
  [ -s "$work/l.out" ] || [ "$status_l" != 0 ] || fail "$*: printed nothing"
}

cd "$work"
cp "$fixtures/pair1024/public.key" "$fixtures/pair1024/private.key" .
chmod 600 private.key
count=0
while read -r -a command; do
  same "${command[@]}"
  count=$((count + 1))
done <<'CASES'
show
show --key public --notation delphi
show --key private --notation csharp --wrap 16
show --notation ascii
show --key public --name signingKey
info
info --json
info --json private.key
export
export --format der
export --format pkcs1
export --format jwk
export --format xml
export --format openssh --comment build@example
export --key private
export --key private --format der
export --key private --format pvk
export --key private --format jwk
snippet --language cpp
snippet --language c
snippet --language csharp
snippet --language delphi --function CheckLicence
verify --signature missing.sig public.key
show --notation fortran
CASES
echo "the fixture pair: $count commands print the same bytes on both systems"

# Made on Windows: read on Linux, imported by CryptoAPI, signatures both ways.
for bits in 1024 2048; do
  mkdir "$work/$bits" && cd "$work/$bits"
  windows generate -b "$bits" >/dev/null 2>generate.err || fail "$bits: generate under Wine: $(cat generate.err)"
  # Wine shows the owner-only file to Linux as mode 0750, which Linux would warn of.
  chmod 600 private.key
  info=$("$linux" info) || fail "$bits: the Linux info refuses Windows' blobs: $info"
  grep -qx "public.key and private.key form one pair" <<<"$info" || fail "$bits: Linux info says: $info"
  grep -q "^private.key: private key, $bits bits" <<<"$info" || fail "$bits: not a $bits-bit pair: $info"
  cmp -s <("$linux" info --json) <(windows info --json) || fail "$bits: info --json differs"

  printf 'Made on Windows, signed on both.' >data
  printf 'Something else.' >other
  windows sign -o windows.sig data || fail "$bits: sign under Wine"
  "$linux" sign -o linux.sig data || fail "$bits: sign on Linux"
  cmp -s windows.sig linux.sig || fail "$bits: PKCS#1 v1.5 signatures of the same data differ"
  "$linux" verify -q --signature windows.sig data || fail "$bits: Linux refuses Windows' signature"
  windows verify -q --signature linux.sig data || fail "$bits: Windows refuses Linux's signature"
  status=0; "$linux" verify -q --signature windows.sig other 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$bits: Linux's verdict on other data is $status, not 1"
  status=0; windows verify -q --signature linux.sig other 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$bits: Windows' verdict on other data is $status, not 1"
  # CryptoAPI's own import of both blobs: it signs with the private one and
  # checks with the public one.
  "$wine" "$tool" sign private.key data cryptoapi.sig || fail "$bits: CryptoAPI cannot import the private blob"
  cmp -s cryptoapi.sig windows.sig || fail "$bits: CryptoAPI's signature differs from tarvelin-cli's"
  "$wine" "$tool" verify public.key data linux.sig || fail "$bits: CryptoAPI refuses Linux's signature"
  echo "$bits bits: Windows' pair read on Linux and by CryptoAPI; signatures agree both ways"
done

# Passphrases: fd:N refused in one sentence; file: and env: as on Linux.
cd "$work"
for option in "export --key private --format pem --passout fd:3" "sign --passin fd:0 public.key"; do
  read -r -a words <<<"$option"
  status=0; err=$(windows "${words[@]}" 2>&1 >/dev/null) || status=$?
  flag=${words[1]}; [ "${words[0]}" = export ] && flag=--passout
  [ "$status" -eq 2 ] && [ "$err" = "tarvelin-cli: $flag fd:N is not available on Windows; use env:VAR or file:PATH (see --help)" ] \
    || fail "$option: status $status, $err"
done
printf 'correct horse\n' >pass.txt
printf 'Signed with an encrypted key.' >data
windows export --key private --passout file:pass.txt -o windows.p8 || fail "export --passout file: under Wine"
chmod 600 windows.p8
TARVELIN_PASS='correct horse' windows sign --passin env:TARVELIN_PASS --private windows.p8 -o p8.sig data \
  || fail "sign --passin env: under Wine"
"$linux" verify -q --signature p8.sig data || fail "the signature of the encrypted key does not verify on Linux"
"$linux" sign --passin file:pass.txt --private windows.p8 -o linux-p8.sig data || fail "Linux cannot open Windows' PKCS#8"
cmp -s p8.sig linux-p8.sig || fail "the two signatures with the encrypted key differ"
TARVELIN_PASS='correct horse' "$linux" export --key private --format pvk --passout env:TARVELIN_PASS -o linux.pvk \
  2>/dev/null || fail "export --format pvk on Linux"
windows sign --passin file:pass.txt --private linux.pvk -o pvk.sig data || fail "Windows cannot open Linux's PVK"
cmp -s pvk.sig p8.sig || fail "the signature with the PVK key differs"
status=0; windows sign --passin file:missing.txt --private windows.p8 data 2>/dev/null >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a missing passphrase file gives status $status"
# Letters beyond any ANSI code page in env: reach the key as their UTF-8,
# which Linux's openssl opens with the same letters.
for pass in 'пароль' '密码口令'; do
  rm -f env.p8
  P=$pass windows export --key private --passout env:P -o env.p8 || fail "export --passout env: ($pass) under Wine"
  P=$pass openssl pkey -in env.p8 -passin env:P -noout 2>/dev/null \
    || fail "Linux's openssl does not open the key encrypted with env:P=$pass on Windows"
  if P='??????' openssl pkey -in env.p8 -passin env:P -noout 2>/dev/null; then
    fail "the key from env:P=$pass opens with question marks"
  fi
done
echo "passphrases: fd:N refused; file: and env: round trip between the two systems, env: in UTF-8"

# Encrypted from birth on Windows: the same two files as on Linux, read there
# by openssl and tarvelin-cli, and by CryptoAPI.
mkdir "$work/passout" && cd "$work/passout"
printf 'correct horse\n' >pass.txt
windows generate --passout file:pass.txt >generate.out 2>&1 || fail "generate --passout under Wine: $(cat generate.out)"
grep -qx 'generated a 2048-bit key pair: public.key, private.key (private key encrypted)' generate.out \
  || fail "generate --passout under Wine says: $(cat generate.out)"
chmod 600 private.key
head -n 1 private.key | grep -qx -- '-----BEGIN ENCRYPTED PRIVATE KEY-----' || fail "Windows' private.key is not PKCS#8"
openssl asn1parse -in private.key | grep -q 'INTEGER *:0927C0' || fail "Windows' PKCS#8 is not 600,000 iterations"
[ "$(openssl rsa -passin file:pass.txt -in private.key -modulus -noout)" \
  = "$(openssl rsa -pubin -inform MSBLOB -in public.key -modulus -noout)" ] || fail "Windows' two files are not one key"
"$linux" info --passin file:pass.txt | grep -qx 'public.key and private.key form one pair' \
  || fail "Linux info does not take Windows' encrypted pair"
same show --passin file:pass.txt
printf 'Signed with a key encrypted from birth.' >data
windows sign --passin file:pass.txt -o windows.sig data || fail "sign with Windows' encrypted key under Wine"
"$wine" "$tool" verify public.key data windows.sig || fail "CryptoAPI refuses the signature of the encrypted key"
echo "generate --passout on Windows: the public key blob and a PKCS#8 key that openssl and Linux read"
