; The KAVRI VPN installer for Windows, made on Linux with makensis
; (scripts/package-windows.sh, the CMake target windows_installer).
; A per-user install: no administrator rights, everything under the user's
; own folders and registry. It lays out the tree the client expects:
;   <install folder>\app\client\   kavrivpn.exe, its DLLs and helpers, version.txt, the images
;   <install folder>\core\win\     xray.exe, geoip.dat, geosite.dat (or the demo's stand-in core)
; and adds Start-menu and (optionally) desktop shortcuts that start the client
; in app\client, an entry in "Apps & features", and an uninstaller.
;
; Defines given by the build (makensis -D...):
;   VERSION     the client's version ("1.0.0")
;   STAGE       the staged client folder (stage\app\client)
;   CORE        the folder holding the core's files
;   DEMO_CORE   set when CORE holds the demo's stand-in core (xray.exe only)
;   OUTFILE     the installer to write
;
; Silent use: kavrivpn-setup-<version>.exe /S [/D=<folder>]; uninstall.exe /S
; [/PURGE] (/PURGE also removes the user's data folder, %APPDATA%\KAVRIVPN).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "KAVRI VPN"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRIVPN"
!define CLIENT "$INSTDIR\app\client\kavrivpn.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PRODUCT}"

!ifdef DEMO_CORE
  !define CORE_NOTE "В этой сборке вместо ядра Xray — демонстрационная замена: она пропускает только соединения с адресами 127.x.x.x. Для настоящего подключения положите xray.exe, geoip.dat и geosite.dat в папку core\win программы."
!else
  !define CORE_NOTE "Ядро Xray (xray.exe, geoip.dat, geosite.dat) устанавливается в папку core\win программы."
!endif

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Программа установит ${PRODUCT} ${VERSION} для текущего пользователя; права администратора не нужны.$\r$\n$\r$\n${CORE_NOTE}"
!define MUI_FINISHPAGE_RUN "${CLIENT}"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

; A running client is asked to quit (it switches its proxy off and ends its
; core), and one that doesn't is ended: its guard then switches the proxy
; off. Its files are free to be replaced or removed afterwards.
!macro END_RUNNING_CLIENT
  ${If} ${FileExists} "${CLIENT}"
    SetOutPath "$INSTDIR\app\client"
    ExecWait '"${CLIENT}" --quit' $0
    ${If} $0 != 0
      DetailPrint "Клиент не завершился сам: он будет остановлен."
      ExecWait '"$SYSDIR\taskkill.exe" /F /IM kavrivpn.exe'
      Sleep 2000
    ${EndIf}
    SetOutPath "$TEMP"
    ; A process that has just ended may hold its program a moment longer.
    StrCpy $1 0
    ${Do}
      ClearErrors
      Delete "${CLIENT}"
      Delete "$INSTDIR\app\client\kavrivpn-guard.exe"
      Delete "$INSTDIR\core\win\xray.exe"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 >= 60
        ${Break}
      ${EndIf}
      Sleep 500
    ${Loop}
  ${EndIf}
!macroend

Section "${PRODUCT}" SecClient
  SectionIn RO
  !insertmacro END_RUNNING_CLIENT

  SetOutPath "$INSTDIR\app\client"
  File /r "${STAGE}/*"
  SetOutPath "$INSTDIR\core\win"
  File "${CORE}/xray.exe"
!ifndef DEMO_CORE
  File "${CORE}/geoip.dat"
  File "${CORE}/geosite.dat"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts start the client in its own folder: it finds its images,
  ; version.txt and the core from there.
  SetOutPath "$INSTDIR\app\client"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "${CLIENT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Удалить ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "${CLIENT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
  SetOutPath "$INSTDIR\app\client"
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "${CLIENT}"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecClient} "Клиент ${PRODUCT}, его помощники и ядро; ярлык в меню «Пуск»."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Ярлык ${PRODUCT} на рабочем столе."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "un.${PRODUCT}" UnSecClient
  SectionIn RO
  !insertmacro END_RUNNING_CLIENT

  RMDir /r "$INSTDIR\app"
  RMDir /r "$INSTDIR\core"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Удалить ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The session, the installation identifier and the settings stay unless asked.
Section /o "un.Данные пользователя (вход, настройки)" UnSecData
  RMDir /r "$APPDATA\KAVRIVPN"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecClient} "Программа, её ярлыки и запись в «Приложениях»."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Папка %APPDATA%\KAVRIVPN: сохранённый вход и идентификатор установки."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
