// A stand-in for the CryptoAPI names the Delphi file uses, for Free Pascal on
// this machine: it verifies nothing, and counts what CryptHashData is given.
unit Winapi.WinCrypt;

{$mode delphi}

interface

type
  HCRYPTPROV = NativeUInt;
  HCRYPTKEY = NativeUInt;
  HCRYPTHASH = NativeUInt;
  ALG_ID = Cardinal;
  DWORD = Cardinal;
  BOOL = LongBool;

const
  PROV_RSA_AES = 24;
  CRYPT_VERIFYCONTEXT = DWORD($F0000000);
  CALG_SHA_256 = $800C;

function CryptAcquireContext(var phProv: HCRYPTPROV; szContainer, szProvider: PWideChar;
  dwProvType, dwFlags: DWORD): BOOL;
function CryptImportKey(hProv: HCRYPTPROV; pbData: PByte; dwDataLen: DWORD; hPubKey: HCRYPTKEY;
  dwFlags: DWORD; var phKey: HCRYPTKEY): BOOL;
function CryptCreateHash(hProv: HCRYPTPROV; Algid: ALG_ID; hKey: HCRYPTKEY; dwFlags: DWORD;
  var phHash: HCRYPTHASH): BOOL;
function CryptHashData(hHash: HCRYPTHASH; pbData: PByte; dwDataLen, dwFlags: DWORD): BOOL;
function CryptVerifySignature(hHash: HCRYPTHASH; pbSignature: PByte; dwSigLen: DWORD; hPubKey: HCRYPTKEY;
  szDescription: PWideChar; dwFlags: DWORD): BOOL;
function CryptDestroyHash(hHash: HCRYPTHASH): BOOL;
function CryptDestroyKey(hKey: HCRYPTKEY): BOOL;
function CryptReleaseContext(hProv: HCRYPTPROV; dwFlags: DWORD): BOOL;

var
  HashedBytes: UInt64;
  HashedCalls: Integer;
  NextByte: PByte;
  InOrder: Boolean;

implementation

function CryptAcquireContext(var phProv: HCRYPTPROV; szContainer, szProvider: PWideChar;
  dwProvType, dwFlags: DWORD): BOOL;
begin
  phProv := 1;
  Result := True;
end;

function CryptImportKey(hProv: HCRYPTPROV; pbData: PByte; dwDataLen: DWORD; hPubKey: HCRYPTKEY;
  dwFlags: DWORD; var phKey: HCRYPTKEY): BOOL;
begin
  phKey := 2;
  Result := True;
end;

function CryptCreateHash(hProv: HCRYPTPROV; Algid: ALG_ID; hKey: HCRYPTKEY; dwFlags: DWORD;
  var phHash: HCRYPTHASH): BOOL;
begin
  phHash := 3;
  Result := True;
end;

// Counts what it is given, and that each piece follows the one before.
function CryptHashData(hHash: HCRYPTHASH; pbData: PByte; dwDataLen, dwFlags: DWORD): BOOL;
begin
  InOrder := InOrder and ((HashedCalls = 0) or (pbData = NextByte));
  NextByte := pbData + dwDataLen;
  Inc(HashedBytes, dwDataLen);
  Inc(HashedCalls);
  Result := True;
end;

function CryptVerifySignature(hHash: HCRYPTHASH; pbSignature: PByte; dwSigLen: DWORD; hPubKey: HCRYPTKEY;
  szDescription: PWideChar; dwFlags: DWORD): BOOL;
begin
  Result := True;
end;

function CryptDestroyHash(hHash: HCRYPTHASH): BOOL;
begin
  Result := True;
end;

function CryptDestroyKey(hKey: HCRYPTKEY): BOOL;
begin
  Result := True;
end;

function CryptReleaseContext(hProv: HCRYPTPROV; dwFlags: DWORD): BOOL;
begin
  Result := True;
end;

initialization
  InOrder := True;
end.
