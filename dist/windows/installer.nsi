; The Windows installer of Pindeck and Tarvel-8A Settings, one for each build:
;   makensis -DARCH=64|32 -DVERSION=1.0 -DBIN=<build>/bin -DOUTFILE=<installer.exe> installer.nsi
; Installs the programs with Start-menu shortcuts, an uninstaller and an entry under the
; installed programs. The simulated card driver is a component of its own, selected only when
; the system folder holds no Velodrv.dll: a Velodrv.dll beside the programs is found before the
; card maker's driver in the system folder, and would hide it.
Unicode true
!if ${ARCH} == 64
  Target amd64-unicode
!endif
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "x64.nsh"

!define PRODUCT "Pindeck"
!define PUBLISHER "Norvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pindeck"

Name "Pindeck ${VERSION}"
Caption "Pindeck ${VERSION} (${ARCH}-bit) Setup"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!if ${ARCH} == 64
  InstallDir "$PROGRAMFILES64\Norvane\Pindeck"
!else
  InstallDir "$PROGRAMFILES32\Norvane\Pindeck"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Pindeck"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Pindeck ${VERSION} (${ARCH}-bit) Setup"
VIAddVersionKey "FileVersion" "${VERSION}.0.0"
VIAddVersionKey "ProductVersion" "${VERSION}.0.0"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

Var SimNote

!define MUI_ICON "pindeck.ico"
!define MUI_UNICON "pindeck.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "$SimNote"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\pindeck.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Isolated Pindeck"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Pindeck and Settings" SecPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN}\pindeck.exe"
  File "${BIN}\settings.exe"
  File "${BIN}\linectl.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Pindeck"
  CreateShortcut "$SMPROGRAMS\Pindeck\Isolated Pindeck.lnk" "$INSTDIR\pindeck.exe" "" "$INSTDIR\pindeck.exe" 0
  CreateShortcut "$SMPROGRAMS\Pindeck\Tarvel-8A Settings.lnk" "$INSTDIR\settings.exe" "" "$INSTDIR\settings.exe" 0
  CreateShortcut "$SMPROGRAMS\Pindeck\Uninstall Pindeck.lnk" "$INSTDIR\uninstall.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Simulated card driver" SecSimDriver
  SetOutPath "$INSTDIR"
  File "${BIN}\Velodrv.dll"
  File "${BIN}\velodrv-sim.exe"
SectionEnd

; The entry under the installed programs, last, so that its size counts every file.
Section "-Uninstall entry"
  !if ${ARCH} == 64
    SetRegView 64
  !endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Pindeck ${VERSION} (${ARCH}-bit)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pindeck.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} "Isolated Pindeck, Tarvel-8A Settings and linectl, with Start-menu shortcuts."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSimDriver} "A stand-in for the card's driver (Velodrv.dll), to try the programs without a card. Placed beside the programs, it would be used instead of a card maker's driver in the system folder."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !if ${ARCH} == 64
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit installer: use the 32-bit one on this computer." /SD IDOK
      Abort
    ${EndIf}
    SetRegView 64
  !endif
  ; A 32-bit installer on 64-bit Windows sees the 32-bit system folder, where a 32-bit program
  ; looks for its driver too.
  ${If} ${FileExists} "$SYSDIR\Velodrv.dll"
    !insertmacro UnselectSection ${SecSimDriver}
    StrCpy $SimNote "A card driver (Velodrv.dll) was found in the system folder, so the simulated driver is not selected: installed, it would be used instead of that driver."
  ${Else}
    !insertmacro SelectSection ${SecSimDriver}
    StrCpy $SimNote "No card driver (Velodrv.dll) was found in the system folder, so the simulated driver is selected, to try the programs without a card. Leave it out if you will install the card maker's driver: beside the programs, it would be used instead."
  ${EndIf}
FunctionEnd

Function un.onInit
  !if ${ARCH} == 64
    SetRegView 64
  !endif
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Pindeck\Isolated Pindeck.lnk"
  Delete "$SMPROGRAMS\Pindeck\Tarvel-8A Settings.lnk"
  Delete "$SMPROGRAMS\Pindeck\Uninstall Pindeck.lnk"
  RMDir "$SMPROGRAMS\Pindeck"
  Delete "$INSTDIR\pindeck.exe"
  Delete "$INSTDIR\settings.exe"
  Delete "$INSTDIR\linectl.exe"
  Delete "$INSTDIR\Velodrv.dll"
  Delete "$INSTDIR\velodrv-sim.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
