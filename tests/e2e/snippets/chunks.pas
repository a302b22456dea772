// Hands the Delphi unit's VerifySignature 4 GiB + 3 bytes of zeros, memory
// committed but never written (it takes no room), with the signature in the
// file named on the command line, and prints "true" or "false": true only
// when CryptHashData was given every byte, in pieces it takes, in order.
program chunks;

{$mode delphi}

uses
  SysUtils, Classes, SignatureCheck;

const
  Header = 2 * SizeOf(PtrInt); // a dynamic array's reference count and High
  Size = Int64(1) shl 32 + 3;
  MEM_COMMIT_RESERVE = $3000;
  PAGE_READWRITE = 4;

function VirtualAlloc(Address: Pointer; Bytes: NativeUInt; AllocationType, Protect: Cardinal): Pointer; stdcall;
  external 'kernel32.dll';

function ReadBytes(const Path: string): TBytes;
var
  Stream: TFileStream;
begin
  Result := nil;
  Stream := TFileStream.Create(Path, fmOpenRead or fmShareDenyWrite);
  try
    SetLength(Result, Stream.Size);
    if Stream.Size > 0 then
      Stream.ReadBuffer(Result[0], Stream.Size);
  finally
    Stream.Free;
  end;
end;

var
  Mapping: PByte;
begin
  Mapping := VirtualAlloc(nil, Header + Size, MEM_COMMIT_RESERVE, PAGE_READWRITE);
  if Mapping = nil then
  begin
    WriteLn('cannot allocate');
    Halt(2);
  end;
  // A TBytes of Size bytes in place: a count no release reaches, and High.
  PPtrInt(Mapping)^ := High(PtrInt) div 2;
  PPtrInt(Mapping + SizeOf(PtrInt))^ := Size - 1;
  if VerifySignature(TBytes(Pointer(Mapping + Header)), ReadBytes(ParamStr(1))) then
    WriteLn('true')
  else
    WriteLn('false');
end.
