#!/usr/bin/env bash
# A pair made by CryptoAPI under Wine, read and checked by the Linux openssl
# command; signatures made on each side verified on the other, and refused
# over other data. Usage: linux_openssl.sh WINE cryptoapi_tool.exe
set -euo pipefail
wine=$1 tool=$2
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# CryptoAPI keeps signatures least significant byte first.
reversed() { perl -0777 -ne 'print scalar reverse $_' "$1" >"$2"; }

for bits in 1024 2048; do
  d=$work/$bits && mkdir -p "$d"
  "$wine" "$tool" generate "$bits" "$d" || fail "$bits: generation under Wine"
  check=$(openssl rsa -inform MSBLOB -in "$d/private.key" -check -noout 2>&1) || fail "$bits: $check"
  grep -q 'RSA key ok' <<<"$check" || fail "$bits: openssl's check says: $check"
  openssl rsa -inform MSBLOB -in "$d/private.key" -out "$d/private.pem" 2>/dev/null
  openssl rsa -pubin -inform MSBLOB -in "$d/public.key" -pubout -out "$d/public.pem" 2>/dev/null
  [ "$(openssl rsa -in "$d/private.pem" -modulus -noout)" = "$(openssl rsa -pubin -in "$d/public.pem" -modulus -noout)" ] \
    || fail "$bits: the two blobs hold different moduli"
  text=$(openssl rsa -in "$d/private.pem" -text -noout)
  grep -q "Private-Key: ($bits bit" <<<"$text" || fail "$bits: not a $bits-bit key: $(head -n1 <<<"$text")"

  printf 'Made by CryptoAPI, signed on Linux.' >"$d/data"
  printf 'Something else.' >"$d/other"
  openssl dgst -sha256 -sign "$d/private.pem" -out "$d/linux.sig" "$d/data"
  reversed "$d/linux.sig" "$d/linux.le"
  "$wine" "$tool" verify "$d/public.key" "$d/data" "$d/linux.le" || fail "$bits: CryptoAPI refuses openssl's signature"
  status=0; "$wine" "$tool" verify "$d/public.key" "$d/other" "$d/linux.le" || status=$?
  [ "$status" -eq 1 ] || fail "$bits: CryptoAPI's verdict on other data is $status, not 1 (not valid)"

  "$wine" "$tool" sign "$d/private.key" "$d/data" "$d/cryptoapi.le" || fail "$bits: CryptoAPI cannot sign"
  reversed "$d/cryptoapi.le" "$d/cryptoapi.sig"
  openssl dgst -sha256 -verify "$d/public.pem" -signature "$d/cryptoapi.sig" "$d/data" >/dev/null \
    || fail "$bits: openssl refuses CryptoAPI's signature"
  ! openssl dgst -sha256 -verify "$d/public.pem" -signature "$d/cryptoapi.sig" "$d/other" >/dev/null 2>&1 \
    || fail "$bits: openssl accepts CryptoAPI's signature over other data"
  cmp -s "$d/linux.sig" "$d/cryptoapi.sig" || fail "$bits: PKCS#1 v1.5 signatures of the same data differ"
  echo "$bits bits: openssl reads the pair; signatures cross both ways"
done
