// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against each of the public keys below, through CryptoAPI.
unit {@unit}SignatureCheck;

interface

uses
  System.SysUtils;

// True only when Signature is the signature of Data by one of the keys.
function {@function}VerifySignature(const Data, Signature: TBytes): Boolean;

implementation

uses
  Winapi.WinCrypt;

const
{@each}  {@key}PublicKey1: array[0..83] of System.Byte = (
  6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
  1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
  83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
  184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
  117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
  132,141,167,170
){@end};
{@more}  PublicKey2: array[0..83] of System.Byte = (
  6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
  1,0,1,0,51,253,139,131,105,60,255,193,234,233,30,97,
  13,53,32,253,132,198,25,254,172,157,82,73,107,20,20,170,
  218,234,202,69,154,202,239,7,67,116,59,71,175,210,27,214,
  2,226,71,107,33,170,228,100,180,181,249,31,114,55,149,57,
  61,103,60,250
);
{@done}
// True only when Signature is the signature of Data by Key, whose signatures
// are all KeyBytes long.
function VerifyWith(const Key: array of System.Byte; KeyBytes: NativeInt; const Data, Signature: TBytes): Boolean;
var
  Provider: HCRYPTPROV;
  Handle: HCRYPTKEY;
  Hash: HCRYPTHASH;
  Offset, Chunk: NativeInt;
begin
  Result := False;
  // Every signature of a key is as long as its modulus.
  if Length(Signature) <> KeyBytes then
    Exit;
  // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
  if not CryptAcquireContext(Provider, nil, nil, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) then
    Exit;
  try
    if not CryptImportKey(Provider, @Key[0], Length(Key), 0, 0, Handle) then
      Exit;
    try
      if not CryptCreateHash(Provider, CALG_SHA_256, 0, 0, Hash) then
        Exit;
      try
        // CryptHashData takes at most a DWORD of bytes a call.
        Result := True;
        Offset := 0;
        while Result and (Offset < Length(Data)) do
        begin
          Chunk := Length(Data) - Offset;
          if Chunk > 1 shl 30 then
            Chunk := 1 shl 30;
          Result := CryptHashData(Hash, @Data[Offset], Cardinal(Chunk), 0);
          Inc(Offset, Chunk);
        end;
        // tarvelin-cli writes the signature least significant byte first,
        // CryptoAPI's own order: it goes in unchanged.
        Result := Result and CryptVerifySignature(Hash, PByte(Signature), Length(Signature), Handle, nil, 0);
      finally
        CryptDestroyHash(Hash);
      end;
    finally
      CryptDestroyKey(Handle);
    end;
  finally
    CryptReleaseContext(Provider, 0);
  end;
end;

function {@function}VerifySignature(const Data, Signature: TBytes): Boolean;
begin
  Result :=
{@each}    VerifyWith({@name}PublicKey1, {@bytes}64, Data, Signature) or
{@more}    VerifyWith(PublicKey2, 64, Data, Signature) or
{@done}    False;
end;

end.
