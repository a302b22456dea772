#!/usr/bin/env bash
# Every key text `show --wrap 16` prints, at every size and in every notation,
# compiles with g++, Free Pascal in Delphi mode and Mono's C# compiler; no line
# is over the 1023 characters Delphi's compiler takes, and the compiled bytes
# are the key file's bytes. One program per compiler holds all of them. The
# C# program also hands the blobs to Mono's ImportCspBlob and signs with them,
# which must give tarvelin-cli's own big-endian signatures.
# Usage: foreign_compilers.sh TARVELIN-CLI
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/need.sh"
cli=$1
for tool in g++ fpc mcs mono; do
  command -v "$tool" >/dev/null || missing "$tool"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'a licence file\n' >data
cpp_decls='' cpp_puts='' pas_procs='' pas_named='' pas_calls='' cs_classes='' cs_named='' cs_puts='' cs_checks=''
# Each text as printed, checked for line length on the way.
text() {
  local out
  out=$("$cli" show --wrap 16 "$@" 2>err) || fail "show $*: $(cat err)"
  [ ! -s err ] || fail "show $* warned: $(cat err)"
  if awk 'length > 1023 { exit 1 }' <<<"$out"; then :; else fail "show $* prints a line over 1023 characters"; fi
  printf '%s' "$out"
}
for bits in 512 1024 2048 3072 4096; do
  "$cli" generate --bits "$bits" --public "$bits.public" --private "$bits.private" >/dev/null 2>&1
  "$cli" sign --byte-order big --private "$bits.private" --out "$bits.sig" data
  for key in public private; do
    files=(--key "$key" --public "$bits.public" --private "$bits.private")
    id="${key^}$bits"
    cpp_decls+="namespace u$id {"$'\n'"$(text --notation cpp "${files[@]}");"$'\n'"}"$'\n'
    cpp_decls+="$(text --notation cpp --name "N$id" "${files[@]}");"$'\n'
    cpp_puts+="    put(\"cpp-u-$bits.$key\", u$id::key, sizeof u$id::key);"$'\n'
    cpp_puts+="    put(\"cpp-n-$bits.$key\", N$id, sizeof N$id);"$'\n'
    pas_procs+="procedure U$id;"$'\n'"const K: $(text --notation delphi "${files[@]}");"$'\n'
    pas_procs+="begin Put('pas-u-$bits.$key', K, SizeOf(K)) end;"$'\n'
    pas_named+="const $(text --notation delphi --name "N$id" "${files[@]}");"$'\n'
    pas_calls+="  U$id; Put('pas-n-$bits.$key', N$id, SizeOf(N$id));"$'\n'
    cs_classes+="static class U$id { public static readonly $(text --notation csharp "${files[@]}"); }"$'\n'
    cs_named+="    public static readonly $(text --notation csharp --name "N$id" "${files[@]}");"$'\n'
    cs_puts+="        File.WriteAllBytes(\"cs-u-$bits.$key\", U$id.key);"$'\n'
    cs_puts+="        File.WriteAllBytes(\"cs-n-$bits.$key\", N$id);"$'\n'
  done
  cs_checks+="        Check(\"$bits\", UPublic$bits.key, UPrivate$bits.key);"$'\n'
done

cat >keys.cpp <<CPP
#include <cstdio>
$cpp_decls
static void put(const char *name, const unsigned char *bytes, std::size_t size)
{
    std::FILE *file = std::fopen(name, "wb");
    if (!file || std::fwrite(bytes, 1, size, file) != size || std::fclose(file) != 0)
        throw 1;
}
int main()
{
$cpp_puts}
CPP
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -o keys-cpp keys.cpp || fail "g++ rejects the C++ texts"
./keys-cpp

cat >keys.pas <<PAS
program keys;
{\$mode delphi}
procedure Put(const Name: string; const Data; Size: Integer);
var F: File;
begin
  Assign(F, Name); Rewrite(F, 1); BlockWrite(F, Data, Size); Close(F)
end;
$pas_procs
$pas_named
begin
$pas_calls
end.
PAS
fpc -Mdelphi -Sew -v0 -FE. keys.pas >fpc.log 2>&1 || { cat fpc.log >&2; fail "Free Pascal rejects the Delphi texts"; }
./keys

cat >keys.cs <<CS
using System;
using System.IO;
using System.Security.Cryptography;
$cs_classes
static class Named {
$cs_named}
static class Program {
    // The blobs import as they are, and signing with the private one gives
    // tarvelin-cli's signature, which the public one verifies.
    static void Check(string bits, byte[] publicBlob, byte[] privateBlob)
    {
        byte[] data = File.ReadAllBytes("data");
        byte[] expected = File.ReadAllBytes(bits + ".sig");
        var signer = new RSACryptoServiceProvider();
        signer.ImportCspBlob(privateBlob);
        byte[] signature = signer.SignData(data, "SHA256");
        var verifier = new RSACryptoServiceProvider();
        verifier.ImportCspBlob(publicBlob);
        if (Convert.ToBase64String(signature) != Convert.ToBase64String(expected) || !verifier.VerifyData(data, "SHA256", expected))
            throw new Exception(bits + "-bit blobs: .NET's signature differs from tarvelin-cli's");
    }
    static void Main()
    {
$cs_puts$cs_checks    }
}
CS
sed -i 's/^\(        File.WriteAllBytes("cs-n-[^"]*", \)N/\1Named.N/' keys.cs
mcs -warnaserror -out:keys.exe keys.cs >mcs.log 2>&1 || { cat mcs.log >&2; fail "mcs rejects the C# texts"; }
mono keys.exe || fail "Mono's ImportCspBlob or signature check failed"

for lang in cpp pas cs; do
  for bits in 512 1024 2048 3072 4096; do
    for key in public private; do
      for form in u n; do
        cmp -s "$lang-$form-$bits.$key" "$bits.$key" || fail "$lang-$form-$bits.$key differs from the key file"
      done
    done
  done
done
echo "every compiled key text equals its key file; Mono imports and signs with every pair"
