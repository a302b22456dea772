; The per-user installer:
;   makensis -DVERSION=x.y.z -DFILES=<folder> -DPATH_TOOL=<tarvelin-path.exe> -DOUTFILE=<setup.exe>
; FILES holds tarvelin.exe, tarvelin-cli.exe, LICENSE.txt and README.txt;
; PATH_TOOL edits the user's PATH of any length, which NSIS's own strings
; (1,024 characters in Debian's build) would cut.
!ifndef VERSION | FILES | PATH_TOOL | OUTFILE
  !error "VERSION, FILES, PATH_TOOL and OUTFILE must be defined"
!endif

Unicode true
; The programs are 64-bit; so is the installer, which a 64-bit-only Wine runs.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
; Per user, without administrator rights: nothing outside the user's profile.
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelin"

Name "Tarvelin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarvelin"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tarvelin ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tarvelin"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tarvelin ${VERSION} setup"
VIAddVersionKey "CompanyName" "The Tarvelin developers"
VIAddVersionKey "LegalCopyright" "MIT License, the Tarvelin developers"

; Modern UI: its folder page has room for its text (the classic page cut it),
; a components page holds the PATH option and the finish page runs the window.
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Tarvelin"
!define MUI_FINISHPAGE_RUN_FUNCTION RunTarvelin
!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Each file installed, with its time as the file system keeps it, by which
; the uninstaller knows it is still the one installed.
!macro InstallFile name
  File "${FILES}/${name}"
  GetFileTime "$INSTDIR\${name}" $R0 $R1
  WriteRegStr HKCU "${UNINSTALL_KEY}\Files" "${name}" "$R0 $R1"
!macroend

Section "Tarvelin (required)" SecPrograms
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}\Files"
  !insertmacro InstallFile tarvelin.exe
  !insertmacro InstallFile tarvelin-cli.exe
  !insertmacro InstallFile LICENSE.txt
  !insertmacro InstallFile README.txt
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The window works on "public.key" and "private.key" in its current
  ; directory: the user's folder, not the program's, nor Documents, which
  ; is often synchronised to a cloud.
  SetOutPath "$PROFILE"
  CreateShortcut "$SMPROGRAMS\Tarvelin.lnk" "$INSTDIR\tarvelin.exe" "" "$INSTDIR\tarvelin.exe" 0 \
    SW_SHOWNORMAL "" "RSA key pairs in CryptoAPI blob files, as source text"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tarvelin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tarvelin developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvelin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; HKCU\Environment, which needs no administrator rights. The entry added is
; recorded, so that the uninstaller takes off that one and only if it was
; added here: a folder the user had on the PATH already stays.
Section "Add the programs' folder to my PATH" SecPath
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tarvelin-path.exe" "${PATH_TOOL}"
  nsExec::ExecToLog '"$PLUGINSDIR\tarvelin-path.exe" add "$INSTDIR"'
  Pop $0
  ${If} $0 == 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    DetailPrint "Added $INSTDIR to your PATH: a new console finds tarvelin-cli"
  ${ElseIf} $0 == 1
    DetailPrint "$INSTDIR is on your PATH already"
  ${Else}
    DetailPrint "Your PATH is unchanged: tarvelin-cli is $INSTDIR\tarvelin-cli.exe"
    MessageBox MB_ICONEXCLAMATION "Tarvelin could not add $INSTDIR to your PATH; the PATH is unchanged." /SD IDOK
  ${EndIf}
SectionEnd

; The first of the installer's names in $INSTDIR that another program put
; there, in $R9 ("" when none): a folder where Tarvelin is installed holds
; only its own.
!macro TakenName name
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    StrCpy $R9 "${name}"
  ${EndIf}
!macroend
Function FindTakenName
  StrCpy $R9 ""
  ReadRegStr $R8 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R8 != ""
  ${AndIf} $R8 == $INSTDIR
    Return
  ${EndIf}
  !insertmacro TakenName tarvelin.exe
  !insertmacro TakenName tarvelin-cli.exe
  !insertmacro TakenName LICENSE.txt
  !insertmacro TakenName README.txt
  !insertmacro TakenName uninstall.exe
FunctionEnd

Function DirectoryLeave
  Call FindTakenName
  ${If} $R9 != ""
    MessageBox MB_ICONSTOP "$INSTDIR already holds a file named $R9 that Tarvelin did not install. Choose another folder: Tarvelin replaces no other program's files."
    Abort
  ${EndIf}
FunctionEnd

; "/NOPATH" leaves the PATH alone; a silent install into a folder holding
; another program's files of these names installs nothing and exits with 2.
Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOPATH" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecPath}
  ${EndIf}
  ${If} ${Silent}
    Call FindTakenName
    ${If} $R9 != ""
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function RunTarvelin
  ; In the user's folder, as the Start menu entry starts it.
  SetOutPath "$PROFILE"
  Exec '"$INSTDIR\tarvelin.exe"'
FunctionEnd

; A file is deleted only while it is the one installed (its time is the one
; recorded then): one the user or another program put there since stays.
!macro DeleteInstalled name
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}\Files" "${name}"
  ClearErrors
  GetFileTime "$INSTDIR\${name}" $R2 $R3
  ${IfNot} ${Errors}
    ${If} $R0 == "$R2 $R3"
      Delete "$INSTDIR\${name}"
    ${Else}
      DetailPrint "Kept $INSTDIR\${name}: Tarvelin did not install it"
    ${EndIf}
  ${EndIf}
!macroend

; Only what the installer wrote, file by file, and the folder only if it is
; then empty: "public.key", "private.key" and anything else the user keeps
; there stay, and so does the folder.
Section "Uninstall"
  SetShellVarContext current
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "PathEntry"
  ${If} $0 != ""
    InitPluginsDir
    File "/oname=$PLUGINSDIR\tarvelin-path.exe" "${PATH_TOOL}"
    nsExec::ExecToLog '"$PLUGINSDIR\tarvelin-path.exe" remove "$0"'
    Pop $1
    ${If} $1 == 0
      DetailPrint "Took $0 off your PATH"
    ${ElseIf} $1 == 1
      DetailPrint "$0 was no longer on your PATH"
    ${Else}
      MessageBox MB_ICONEXCLAMATION "Tarvelin could not take $0 off your PATH; remove it in the environment variables' settings." /SD IDOK
    ${EndIf}
  ${EndIf}
  !insertmacro DeleteInstalled tarvelin.exe
  !insertmacro DeleteInstalled tarvelin-cli.exe
  !insertmacro DeleteInstalled LICENSE.txt
  !insertmacro DeleteInstalled README.txt
  Delete "$SMPROGRAMS\Tarvelin.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
