// Checks a signature made by `tarvelin-cli sign` (RSA PKCS#1 v1.5 over SHA-256)
// against each of the public keys below, through CryptoAPI.
unit {@unit}SignatureCheck;

interface

// True only when Signature is the signature of Data by one of the keys.
function {@function}VerifySignature(const Data, Signature: array of Byte): Boolean;
{@licence}
// True only when Licence holds the bytes of a licence file from
// `tarvelin-cli sign --licence` whose signature holds under one of the keys.
function {@check}CheckLicence(const Licence: array of Byte): Boolean;
{@always}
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
function VerifyWith(const Key: array of System.Byte; KeyBytes: NativeInt;
  const Data, Signature: array of Byte): Boolean;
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
  if not CryptAcquireContextW(Provider, nil, nil, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) then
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
        Result := Result and CryptVerifySignatureW(Hash, @Signature[0], Length(Signature), Handle, nil, 0);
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

function {@function}VerifySignature(const Data, Signature: array of Byte): Boolean;
begin
  Result :=
{@each}    VerifyWith({@name}PublicKey1, {@bytes}64, Data, Signature) or
{@more}    VerifyWith(PublicKey2, 64, Data, Signature) or
{@done}    False;
end;

{@licence}
// What is signed is the text before the BEGIN line, each line less its
// trailing spaces, tabs and CRs and ended by LF: CRLF line ends count for
// nothing, any other change of a byte does.
function {@check}CheckLicence(const Licence: array of Byte): Boolean;
const
  BeginLine = '-----BEGIN TARVELIN SIGNATURE-----';
  EndLine = '-----END TARVELIN SIGNATURE-----';
var
  Signature, Canonical: array of Byte;
  SignatureSize, TextEnd, At, LineEnd, Stripped, I, Count, Padding, Value, CanonicalSize: NativeInt;
  Bits: Cardinal;
  InBlock, Ended: Boolean;
begin
  Result := False;
  // The signature of a 16384-bit key at most.
  SetLength(Signature, 2048);
  SignatureSize := 0;
  TextEnd := 0;
  Count := 0;
  Padding := 0;
  Bits := 0;
  InBlock := False;
  Ended := False;
  At := 0;
  LineEnd := 0;
  while (At < Length(Licence)) and not Ended do
  begin
    LineEnd := At;
    while (LineEnd < Length(Licence)) and (Licence[LineEnd] <> 10) do
      Inc(LineEnd);
    Stripped := LineEnd;
    while (Stripped > At) and (Licence[Stripped - 1] in [9, 13, 32]) do
      Dec(Stripped);
    I := 0;
    if not InBlock then
    begin
      if Stripped - At = Length(BeginLine) then
        while (I < Length(BeginLine)) and (Licence[At + I] = Ord(BeginLine[I + 1])) do
          Inc(I);
      InBlock := I = Length(BeginLine);
      TextEnd := At;
    end
    else
    begin
      if Stripped - At = Length(EndLine) then
        while (I < Length(EndLine)) and (Licence[At + I] = Ord(EndLine[I + 1])) do
          Inc(I);
      Ended := I = Length(EndLine);
      // Base64, strictly: padding only at the end, at most two, the bits it leaves over zero.
      I := At;
      while not Ended and (I < Stripped) do
      begin
        Value := Licence[I];
        Inc(I);
        if Value = 61 then
        begin
          Inc(Padding);
          if Padding > 2 then
            Exit;
          Continue;
        end;
        if Padding > 0 then
          Exit;
        if (Value >= 65) and (Value <= 90) then
          Dec(Value, 65)
        else if (Value >= 97) and (Value <= 122) then
          Dec(Value, 71)
        else if (Value >= 48) and (Value <= 57) then
          Inc(Value, 4)
        else if Value = 43 then
          Value := 62
        else if Value = 47 then
          Value := 63
        else
          Exit;
        Bits := ((Bits shl 6) or Cardinal(Value)) and 16777215;
        Inc(Count);
        if Count = 4 then
        begin
          if SignatureSize + 3 > Length(Signature) then
            Exit;
          Signature[SignatureSize] := Byte(Bits shr 16);
          Signature[SignatureSize + 1] := Byte(Bits shr 8);
          Signature[SignatureSize + 2] := Byte(Bits);
          Inc(SignatureSize, 3);
          Count := 0;
        end;
      end;
    end;
    At := LineEnd + 1;
  end;
  if not Ended then
    Exit;
  while At < Length(Licence) do
  begin
    if not (Licence[At] in [9, 10, 13, 32]) then
      Exit;
    Inc(At);
  end;
  if (Padding > 0) and ((Count + Padding <> 4) or (SignatureSize + 2 > Length(Signature))) then
    Exit;
  if (Padding = 0) and (Count <> 0) then
    Exit;
  if Padding = 1 then
  begin
    if (Bits and 3) <> 0 then
      Exit;
    Signature[SignatureSize] := Byte(Bits shr 10);
    Signature[SignatureSize + 1] := Byte(Bits shr 2);
    Inc(SignatureSize, 2);
  end
  else if Padding = 2 then
  begin
    if (Bits and 15) <> 0 then
      Exit;
    Signature[SignatureSize] := Byte(Bits shr 4);
    Inc(SignatureSize);
  end;
  if SignatureSize = 0 then
    Exit;
  SetLength(Signature, SignatureSize);
  // The canonical text is never longer than the text.
  SetLength(Canonical, TextEnd + 1);
  CanonicalSize := 0;
  At := 0;
  while At < TextEnd do
  begin
    LineEnd := At;
    while (LineEnd < TextEnd) and (Licence[LineEnd] <> 10) do
      Inc(LineEnd);
    Stripped := LineEnd;
    while (Stripped > At) and (Licence[Stripped - 1] in [9, 13, 32]) do
      Dec(Stripped);
    while At < Stripped do
    begin
      Canonical[CanonicalSize] := Licence[At];
      Inc(CanonicalSize);
      Inc(At);
    end;
    Canonical[CanonicalSize] := 10;
    Inc(CanonicalSize);
    At := LineEnd + 1;
  end;
  SetLength(Canonical, CanonicalSize);
  Result := {@function}VerifySignature(Canonical, Signature);
end;
{@always}
end.
