// Calls the Delphi unit's VerifySignature for each case named in the file given
// on the command line, with NAME.data and NAME.sig, and prints "NAME true" or
// "NAME false". A file it cannot read ends the run: no case passes as false.
program check;

{$mode delphi}

uses
  SysUtils, Classes, SignatureCheck;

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
  Cases: TextFile;
  Name: string;
begin
  AssignFile(Cases, ParamStr(1));
  Reset(Cases);
  while not Eof(Cases) do
  begin
    ReadLn(Cases, Name);
    if Name = '' then
      Continue;
{$IFDEF LICENCE}
    // Built with -dLICENCE, a case whose name starts with licence is the
    // licence file NAME.lic, handed to CheckLicence.
    if Copy(Name, 1, 7) = 'licence' then
    begin
      if CheckLicence(ReadBytes(Name + '.lic')) then
        WriteLn(Name, ' true')
      else
        WriteLn(Name, ' false');
      Continue;
    end;
{$ENDIF}
    if VerifySignature(ReadBytes(Name + '.data'), ReadBytes(Name + '.sig')) then
      WriteLn(Name, ' true')
    else
      WriteLn(Name, ' false');
  end;
  CloseFile(Cases);
end.
