// Calls CheckOld and CheckNew, the functions of two Delphi units built into
// one program, for each case named in the file given on the command line,
// with NAME.data and NAME.sig, and prints "NAME OLD NEW", each true or false.
program two;

{$mode delphi}

uses
  SysUtils, Classes, CheckOldUnit, CheckNewUnit;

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

function Said(Valid: Boolean): string;
begin
  if Valid then
    Result := 'true'
  else
    Result := 'false';
end;

var
  Cases: TextFile;
  Name: string;
  Data, Signature: TBytes;
begin
  AssignFile(Cases, ParamStr(1));
  Reset(Cases);
  while not Eof(Cases) do
  begin
    ReadLn(Cases, Name);
    if Name = '' then
      Continue;
    Data := ReadBytes(Name + '.data');
    Signature := ReadBytes(Name + '.sig');
    WriteLn(Name, ' ', Said(CheckOld(Data, Signature)), ' ', Said(CheckNew(Data, Signature)));
  end;
  CloseFile(Cases);
end.
