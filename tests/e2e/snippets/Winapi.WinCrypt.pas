// The few CryptoAPI names the Delphi file uses, declared here for the test
// alone: Free Pascal has no Winapi.WinCrypt. Handles come back through var
// parameters, as in the Pascal translations of wincrypt.h.
unit Winapi.WinCrypt;

{$mode delphi}

interface

uses
  Windows;

type
  HCRYPTPROV = ULONG_PTR;
  HCRYPTKEY = ULONG_PTR;
  HCRYPTHASH = ULONG_PTR;
  ALG_ID = Cardinal;

const
  PROV_RSA_AES = 24;
  CRYPT_VERIFYCONTEXT = DWORD($F0000000);
  CALG_SHA_256 = $800C;

function CryptAcquireContext(var phProv: HCRYPTPROV; szContainer, szProvider: PWideChar;
  dwProvType, dwFlags: DWORD): BOOL; stdcall; external 'advapi32.dll' name 'CryptAcquireContextW';
function CryptImportKey(hProv: HCRYPTPROV; pbData: PByte; dwDataLen: DWORD; hPubKey: HCRYPTKEY;
  dwFlags: DWORD; var phKey: HCRYPTKEY): BOOL; stdcall; external 'advapi32.dll';
function CryptCreateHash(hProv: HCRYPTPROV; Algid: ALG_ID; hKey: HCRYPTKEY; dwFlags: DWORD;
  var phHash: HCRYPTHASH): BOOL; stdcall; external 'advapi32.dll';
function CryptHashData(hHash: HCRYPTHASH; pbData: PByte; dwDataLen, dwFlags: DWORD): BOOL; stdcall;
  external 'advapi32.dll';
function CryptVerifySignature(hHash: HCRYPTHASH; pbSignature: PByte; dwSigLen: DWORD; hPubKey: HCRYPTKEY;
  szDescription: PWideChar; dwFlags: DWORD): BOOL; stdcall; external 'advapi32.dll' name 'CryptVerifySignatureW';
function CryptDestroyHash(hHash: HCRYPTHASH): BOOL; stdcall; external 'advapi32.dll';
function CryptDestroyKey(hKey: HCRYPTKEY): BOOL; stdcall; external 'advapi32.dll';
function CryptReleaseContext(hProv: HCRYPTPROV; dwFlags: DWORD): BOOL; stdcall; external 'advapi32.dll';

implementation

end.
