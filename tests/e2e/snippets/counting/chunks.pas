// Hands VerifySignature data of 0, 3 and 4 GiB + 3 bytes and prints what the
// stand-in CryptHashData was given: "SIZE BYTES CALLS in-order|out-of-order".
// The large data is a mapping never touched, so it takes no memory.
program chunks;

{$mode delphi}

uses
  BaseUnix, SysUtils, SignatureCheck, Winapi.WinCrypt;

const
  Header = 2 * SizeOf(PtrInt); // a dynamic array's reference count and High
  MAP_NORESERVE = $4000;

procedure Check(Size: Int64; const Signature: TBytes);
var
  Mapping: PByte;
begin
  Mapping := fpmmap(nil, Header + Size + 1, PROT_READ or PROT_WRITE, MAP_PRIVATE or MAP_ANONYMOUS or MAP_NORESERVE, -1, 0);
  if Mapping = Pointer(-1) then
  begin
    WriteLn(Size, ' cannot map');
    Halt(1);
  end;
  // A TBytes of Size bytes in place: a count no release reaches, and High.
  PPtrInt(Mapping)^ := High(PtrInt) div 2;
  PPtrInt(Mapping + SizeOf(PtrInt))^ := Size - 1;
  HashedBytes := 0;
  HashedCalls := 0;
  InOrder := True;
  VerifySignature(TBytes(Pointer(Mapping + Header)), Signature);
  if InOrder then
    WriteLn(Size, ' ', HashedBytes, ' ', HashedCalls, ' in-order')
  else
    WriteLn(Size, ' ', HashedBytes, ' ', HashedCalls, ' out-of-order');
  fpmunmap(Mapping, Header + Size + 1);
end;

var
  Signature: TBytes;
begin
  SetLength(Signature, StrToInt(ParamStr(1)));
  Check(0, Signature);
  Check(3, Signature);
  Check(Int64(1) shl 32 + 3, Signature);
end.
