// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against the public key below, through CryptoAPI.
unit SignatureCheck;

interface

// True only when Signature is the key's signature of Data.
function VerifySignature(const Data, Signature: array of Byte): Boolean;

implementation

// The CryptoAPI declarations it calls, its own: the unit needs no unit
// beyond System, in Delphi (2009 on) and in Free Pascal alike.
type
  HCRYPTPROV = NativeUInt;
  HCRYPTKEY = NativeUInt;
  HCRYPTHASH = NativeUInt;

const
  PROV_RSA_AES = 24;
  CRYPT_VERIFYCONTEXT = Cardinal(4026531840);
  CALG_SHA_256 = 32780;

function CryptAcquireContextW(var Provider: HCRYPTPROV; Container, ProviderName: PWideChar;
  ProviderType, Flags: Cardinal): LongBool; stdcall; external 'advapi32.dll';
function CryptImportKey(Provider: HCRYPTPROV; Data: PByte; DataLength: Cardinal; ExchangeKey: HCRYPTKEY;
  Flags: Cardinal; var Key: HCRYPTKEY): LongBool; stdcall; external 'advapi32.dll';
function CryptCreateHash(Provider: HCRYPTPROV; Algorithm: Cardinal; Key: HCRYPTKEY; Flags: Cardinal;
  var Hash: HCRYPTHASH): LongBool; stdcall; external 'advapi32.dll';
function CryptHashData(Hash: HCRYPTHASH; Data: PByte; DataLength, Flags: Cardinal): LongBool; stdcall;
  external 'advapi32.dll';
function CryptVerifySignatureW(Hash: HCRYPTHASH; Signature: PByte; SignatureLength: Cardinal; Key: HCRYPTKEY;
  Description: PWideChar; Flags: Cardinal): LongBool; stdcall; external 'advapi32.dll';
function CryptDestroyHash(Hash: HCRYPTHASH): LongBool; stdcall; external 'advapi32.dll';
function CryptDestroyKey(Key: HCRYPTKEY): LongBool; stdcall; external 'advapi32.dll';
function CryptReleaseContext(Provider: HCRYPTPROV; Flags: Cardinal): LongBool; stdcall; external 'advapi32.dll';

const
  {@key}PublicKey: array[0..83] of System.Byte = (
  6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,
  1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,
  83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,
  184,80,92,238,90,20,11,68,136,189,19,156,227,125,237,232,
  117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,
  132,141,167,170
){@end};

function VerifySignature(const Data, Signature: array of Byte): Boolean;
var
  Provider: HCRYPTPROV;
  Key: HCRYPTKEY;
  Hash: HCRYPTHASH;
  Offset, Chunk: NativeInt;
begin
  Result := False;
  // Every signature of the key is as long as its modulus.
  if Length(Signature) <> {@bytes}64 then
    Exit;
  // PROV_RSA_AES: the PROV_RSA_FULL providers know no SHA-256.
  if not CryptAcquireContextW(Provider, nil, nil, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) then
    Exit;
  try
    if not CryptImportKey(Provider, @{@name}PublicKey, SizeOf({@name}PublicKey), 0, 0, Key) then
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
        Result := Result and CryptVerifySignatureW(Hash, @Signature[0], Length(Signature), Key, nil, 0);
      finally
        CryptDestroyHash(Hash);
      end;
    finally
      CryptDestroyKey(Key);
    end;
  finally
    CryptReleaseContext(Provider, 0);
  end;
end;

end.
