; The per-user installer of Corvane: makensis -DVERSION=x.y.z -DBIN_DIR=... -DICON=... -DOUT=...
; corvane.nsi (cmake --build build-win32 --target packages does it). No administrator rights:
; everything goes under the user's own folders and HKEY_CURRENT_USER.
; Silent use: setup.exe /S [/AUTOSTART=1|0]; uninstall.exe /S [/PURGE=1].
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; -DFAST: zlib, a fifth of lzma's time for a fifth more bytes (the tests' extra installers).
!ifdef FAST
SetCompressor /SOLID zlib
!else
SetCompressor /SOLID lzma
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define APP Corvane
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
; The application's own autostart switch writes the same value: the quoted path, no arguments.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Corvane"
!define WEBVIEW2_KEY "SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${APP}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Corvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "CompanyName" "Corvane"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} 설치 프로그램"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Corvane"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvane.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

Var AutoStartChoice

Section "${APP} (필수)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An upgrade overwrites the programs in place; the configuration and the device's credentials
  ; live in the user's %AppData%\corvane, which the installer never touches.
  File "${BIN_DIR}\corvane.exe"
  File "${BIN_DIR}\corvane-enroll.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Corvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\corvane.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Windows 로그인 시 자동 실행" SecAutoStart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" "$\"$INSTDIR\corvane.exe$\""
SectionEnd

; Unticked: the value goes, as when the application's switch is turned off.
Section "-AutoStartOff"
  ${IfNot} ${SectionIsSelected} ${SecAutoStart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

; The desktop window needs the WebView2 runtime; host-only mode does not.
Section "-WebView2Check"
  StrCpy $0 ""
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "EBWebView"
  ${If} $0 == ""
    ReadRegStr $0 HKCU "${WEBVIEW2_KEY}" "EBWebView"
  ${EndIf}
  SetRegView 64
  ${If} $0 == ""
    ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "EBWebView"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "${WEBVIEW2_KEY}" "EBWebView"
  ${EndIf}
  ${If} $0 == ""
    DetailPrint "WebView2 런타임이 없습니다: ${WEBVIEW2_URL}"
    MessageBox MB_YESNO|MB_ICONINFORMATION "${APP} 창에는 Microsoft Edge WebView2 런타임이 필요하지만 이 PC에 설치되어 있지 않습니다.$\r$\n$\r$\n${WEBVIEW2_URL}$\r$\n$\r$\n지금 다운로드 페이지를 여시겠습니까?" /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_URL}"
  done:
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  ; An upgrade keeps the current choice; /AUTOSTART=1 or 0 makes it.
  ReadRegStr $AutoStartChoice HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $AutoStartChoice != ""
    !insertmacro SelectSection ${SecAutoStart}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "1"
      !insertmacro SelectSection ${SecAutoStart}
    ${Else}
      !insertmacro UnselectSection ${SecAutoStart}
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "un.${APP}" UnSecProgram
  SectionIn RO
  Delete "$INSTDIR\corvane.exe"
  Delete "$INSTDIR\corvane-enroll.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; What the program keeps for itself there: the FFmpeg it unpacked, its log, the web view's
  ; profile. The configuration and the credentials are in %AppData%.
  RMDir /r "$LOCALAPPDATA\corvane"
SectionEnd

Section /o "un.설정과 기기 자격 증명도 삭제" UnSecConfig
  RMDir /r "$APPDATA\corvane"
SectionEnd

Function un.onInit
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE=" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == "1"
    !insertmacro SelectSection ${UnSecConfig}
  ${EndIf}
FunctionEnd
