; The per-user installer: makensis -DVERSION=x.y.z -DFILES=<folder> -DOUTFILE=<setup.exe>
; FILES holds tarvelin.exe, tarvelin-cli.exe, LICENSE.txt and README.txt.
!ifndef VERSION | FILES | OUTFILE
  !error "VERSION, FILES and OUTFILE must be defined"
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

LicenseData "${FILES}/LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${FILES}/tarvelin.exe"
  File "${FILES}/tarvelin-cli.exe"
  File "${FILES}/LICENSE.txt"
  File "${FILES}/README.txt"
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

; Only what the installer wrote, file by file, and the folder only if it is
; then empty: "public.key", "private.key" and anything else the user keeps
; there stay, and so does the folder.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\tarvelin.exe"
  Delete "$INSTDIR\tarvelin-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$SMPROGRAMS\Tarvelin.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
