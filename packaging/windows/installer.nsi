; The Windows installer of the Velmora shell: per user, no elevation. It
; installs the shell as velmora.exe with an uninstaller into
; $LOCALAPPDATA\Programs\<product> (or where an installed copy already is),
; writes the per-user uninstall entry and the Start-menu shortcut that
; carries the application user model ID, under which the shell raises its
; toasts. It does not register the shell to start at log-on: the shell's
; "Start with Windows" does that.
;
; Built by packaging/windows/CMakeLists.txt (velmora_nsis_installer), which
; passes, from the application configuration:
;   makensis -DSHELL_EXE=<velmora.exe to install> -DOUTFILE=<installer.exe>
;            -DIDENTIFIER=<com.example.app> -DPRODUCT_NAME=<name>
;            -DVERSION=<1.2.3[-pre]> -DVERSION_NUMERIC=<1.2.3.0>
;            -DPUBLISHER=<maker> [-DICON=<file.ico>]
;            [-DWEBVIEW2_BOOTSTRAPPER=<MicrosoftEdgeWebview2Setup.exe>] installer.nsi
;
; The shell needs the WebView2 runtime. When none is registered (as the
; shell looks it up), a first install runs the Evergreen bootstrapper
; silently if the build embedded one (WEBVIEW2_BOOTSTRAPPER), and otherwise
; says what is missing and where to get it; the shell is installed either
; way. Where the Windows Installer package has installed the shell for all
; users, this installer says so and stops: two copies would mean two tray
; icons, two update threads and one cookie store.
;
; Switches (before /ARGS; exact case):
;   /S         silent: no window at all (NSIS's own switch)
;   /P         passive: the progress window only, no question, closes itself
;   /UPDATE    an update started by the shell, which exits right after
;              starting it: waits, up to 10 s, until the old shell process
;              has let go of velmora.exe
;   /PID=<n>   the process id of the shell that started the update: its
;              process is held from the installer's start (so that the id
;              cannot pass to another process meanwhile), and waited for,
;              up to 60 s, before anything is replaced or started (the shell
;              ends itself within seconds; a new shell started while the old
;              one still runs would only hand over to it, and then neither
;              would be left)
;   /R         once installed, starts the installed shell; an update that
;              fails starts the old copy, put back in place, with the same
;              arguments, once the old shell has ended and let go of its file
;              (a failure before the install's own wait for it waits there)
;   /ARGS ...  everything after it is the shell's own command line, handed to
;              the shell unchanged when /R starts it
;   /D=<dir>   NSIS's own: installs there instead; last on the line
; The shell starts its updates with "/P /UPDATE /PID=<n> /R /ARGS <its arguments>",
; each argument quoted the Windows way, and any argument holding a "/" in
; quotes, so that no argument of the shell reads as a switch here.
;
; Exit codes: 0 installed; 2 nothing changed or the install was rolled back
; (a bad command line, a shell that did not let go of its file, a file or
; registry value that could not be written), or installed but the shell
; could not be started again (/R); 1 cancelled by the user.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef SHELL_EXE | OUTFILE | IDENTIFIER | PRODUCT_NAME | VERSION | VERSION_NUMERIC | PUBLISHER
    !error "makensis needs -DSHELL_EXE, -DOUTFILE, -DIDENTIFIER, -DPRODUCT_NAME, -DVERSION, -DVERSION_NUMERIC and -DPUBLISHER (packaging/windows/CMakeLists.txt passes them)"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define SHELL_FILE "velmora.exe"
!define UNINSTALLER_FILE "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
; The shortcut is made and given its identity here, and copied into the
; Start menu as the install's last step.
!define STAGED_SHORTCUT "$PLUGINSDIR\${PRODUCT_NAME}.lnk"
; What the shell's "Start with Windows" writes in the user's hive.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; An update waits this many times this long for the old shell to end.
!define WAIT_TRIES 40
!define WAIT_STEP_MS 250
; ... and this long for the old shell's process named by /PID=.
!define PROCESS_WAIT_MS 60000
!define /math LONGEST_COMMAND_LINE ${NSIS_MAX_STRLEN} - 1

!define ERROR_FILE_NOT_FOUND 2
!define ERROR_PATH_NOT_FOUND 3
!define ERROR_ACCESS_DENIED 5
!define ERROR_SHARING_VIOLATION 32
!define ERROR_LOCK_VIOLATION 33
!define GENERIC_WRITE 0x40000000
!define OPEN_EXISTING 3
!define SYNCHRONIZE 0x00100000
!define WAIT_OBJECT_0 0

; Where the Windows Installer package (velmora.wxs) notes the machine-wide
; copy, in the 64-bit view.
!define MACHINE_KEY "Software\${PUBLISHER}\${PRODUCT_NAME}"
; The WebView2 runtime as the shell finds it: a version under Clients that
; is not 0.0.0.0 and the folder under ClientState, machine-wide (32-bit
; view) or this user's.
!define WEBVIEW2_CLIENTS_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_CLIENT_STATE_KEY "Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

; Texts the user can see.
!define TEXT_USAGE "Switches: /S (silent), /P (progress only), /UPDATE (update of an installed copy), /PID=<process id> (wait for that process to end), /R (start ${PRODUCT_NAME} when done), /ARGS followed by the arguments for ${PRODUCT_NAME}, /D=<folder>. /ARGS and /D= come last."
!define TEXT_UNKNOWN_SWITCH "Unknown switch:"
!define TEXT_BAD_PROCESS_ID "Not a process id:"
!define TEXT_LINE_TOO_LONG "The command line is too long for this installer: it reads at most ${LONGEST_COMMAND_LINE} characters."
!define TEXT_RELAUNCH_TOO_LONG "The command that would start ${PRODUCT_NAME} again is longer than ${LONGEST_COMMAND_LINE} characters. Nothing was changed."
!define TEXT_SHELL_RUNNING "${PRODUCT_NAME} is running. Quit it from the menu of its icon in the notification area, then choose Retry."
!define TEXT_SHELL_DID_NOT_END "${PRODUCT_NAME} did not end, so its program file could not be replaced. The installed version was left unchanged."
!define TEXT_SHELL_STILL_RUNNING "${PRODUCT_NAME} is running, so it cannot be removed. Quit it from the menu of its icon in the notification area and uninstall again."
!define TEXT_WINDOWS_ERROR "Windows error"
!define TEXT_FILE_NOT_CHECKED "The program file could not be checked (${TEXT_WINDOWS_ERROR}"
!define TEXT_CANNOT_WRITE "Could not write"
!define TEXT_CANNOT_REPLACE "Could not replace"
!define TEXT_CANNOT_REGISTER "Could not write the uninstall entry in the registry."
!define TEXT_CANNOT_SHORTCUT "Could not create the Start-menu shortcut"
!define TEXT_UNCHANGED "The installed version was left unchanged."
!define TEXT_NOT_STARTED "${PRODUCT_NAME} was installed but could not be started."
!define TEXT_NOT_REMOVED "Could not remove"
!define TEXT_MACHINE_INSTALL "${PRODUCT_NAME} is installed for all users of this computer by your administrator. This installer, for your account only, stops here: two copies would run side by side. The copy for all users is updated by your administrator."
!define TEXT_NO_WEBVIEW2 "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. ${PRODUCT_NAME} was installed and starts once the runtime is there: get it from Microsoft at ${WEBVIEW2_DOWNLOAD} (the Evergreen Bootstrapper), or ask your administrator."
!define TEXT_WEBVIEW2_SETUP_FAILED "The Microsoft Edge WebView2 Runtime could not be installed (its setup ended with"
!define TEXT_WEBVIEW2_SETUP_AFTER "). ${PRODUCT_NAME} was installed and starts once the runtime is there: get it from Microsoft at ${WEBVIEW2_DOWNLOAD}, or ask your administrator."
!define TEXT_WELCOME "Setup will install ${PRODUCT_NAME} ${VERSION} for your Windows account only; it needs no administrator rights.$\r$\n$\r$\nIf ${PRODUCT_NAME} is running, quit it from the menu of its icon in the notification area first.$\r$\n$\r$\nClick Install to start."

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An installed copy is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide
; A file that cannot be written fails the install instead of being skipped.
AllowSkipFiles off

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

; What the command line asked for (ReadSwitches).
Var SilentSwitch
Var Passive
Var Update
; The old shell's process id (/PID=), or "".
Var OldShell
; Its process, opened for waiting as the installer starts; 0 when there is
; none to wait for.
Var OldShellProcess
Var Relaunch
Var ShellArgs
Var SwitchError
; What a failure starts with /R, where a copy was installed: "later" that
; copy once the old shell has ended and let go of its file (the failure then
; waits for it); 1 that copy at once, the old shell being gone; "" nothing.
Var StartOnFailure
; 1 when the uninstall entry was there before this install.
Var EntryExisted

; --- pages: welcome, progress, finish; passive and relaunching runs show
; only the progress ------------------------------------------------------------

!ifdef ICON
    !define MUI_ICON "${ICON}"
    !define MUI_UNICON "${ICON}"
!endif

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!define MUI_WELCOMEPAGE_TEXT "${TEXT_WELCOME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${SHELL_FILE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function SkipUnlessInteractive
    ${If} $Passive = 1
    ${OrIf} $Relaunch = 1
        Abort
    ${EndIf}
FunctionEnd

; --- the command line ----------------------------------------------------------

; Reads the switches from the command line as Windows holds it: NSIS's own
; $CMDLINE ends where a "/D=" begins, which may lie inside the shell's
; arguments. Sets the switch variables, or SwitchError.
Function ReadSwitches
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    ; A line NSIS would cut short loses arguments: refused, not shortened.
    System::Call 'kernel32::GetCommandLineW()p.r0'
    System::Call 'kernel32::lstrlenW(p r0)i.r1'
    ${If} $1 > ${LONGEST_COMMAND_LINE}
        StrCpy $SwitchError "${TEXT_LINE_TOO_LONG}"
        Goto done
    ${EndIf}
    System::Call 'kernel32::GetCommandLineW()w.r0'
    StrLen $1 $0

    ; Past the program: to its closing quote, or to the first blank.
    StrCpy $2 0
    StrCpy $3 $0 1
    ${If} $3 == '"'
        ${Do}
            IntOp $2 $2 + 1
            StrCpy $3 $0 1 $2
            ${If} $3 == '"'
                IntOp $2 $2 + 1
                ${ExitDo}
            ${ElseIf} $3 == ""
                ${ExitDo}
            ${EndIf}
        ${Loop}
    ${Else}
        ${Do}
            ${If} $3 == " "
            ${OrIf} $3 == "$\t"
            ${OrIf} $3 == ""
                ${ExitDo}
            ${EndIf}
            IntOp $2 $2 + 1
            StrCpy $3 $0 1 $2
        ${Loop}
    ${EndIf}

    ${Do}
        ; Blanks between switches.
        ${Do}
            StrCpy $3 $0 1 $2
            ${If} $3 != " "
            ${AndIf} $3 != "$\t"
                ${ExitDo}
            ${EndIf}
            IntOp $2 $2 + 1
        ${Loop}
        ${If} $3 == ""
            ${ExitDo}
        ${EndIf}
        ; One switch, up to the next blank.
        StrCpy $4 $2
        ${Do}
            IntOp $4 $4 + 1
            StrCpy $3 $0 1 $4
            ${If} $3 == " "
            ${OrIf} $3 == "$\t"
            ${OrIf} $3 == ""
                ${ExitDo}
            ${EndIf}
        ${Loop}
        IntOp $6 $4 - $2
        StrCpy $5 $0 $6 $2
        StrCpy $2 $4
        ${If} $5 S== "/S"
            StrCpy $SilentSwitch 1
        ${ElseIf} $5 S== "/P"
            StrCpy $Passive 1
        ${ElseIf} $5 S== "/UPDATE"
            StrCpy $Update 1
        ${ElseIf} $5 S== "/R"
            StrCpy $Relaunch 1
        ${ElseIf} $5 S== "/NCRC"
            ; NSIS's own: no integrity check.
        ${ElseIf} $5 S== "/ARGS"
            ; The rest, after the one blank that follows, as written.
            ${If} $2 < $1
                IntOp $2 $2 + 1
            ${EndIf}
            StrCpy $ShellArgs $0 "" $2
            ; NSIS reads the folder of a "/D=" even inside the shell's
            ; arguments (it ends $CMDLINE where it took it): that is not a
            ; folder given to the installer.
            StrLen $6 $CMDLINE
            IntOp $2 $2 - 1
            ${If} $6 < $1
            ${AndIf} $6 >= $2
                ReadRegStr $INSTDIR HKCU "${UNINSTALL_KEY}" "InstallLocation"
                ${If} $INSTDIR == ""
                    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
                ${EndIf}
            ${EndIf}
            ${ExitDo}
        ${Else}
            StrCpy $6 $5 5
            ${If} $6 S== "/PID="
                ; A decimal number as the shell writes it: digits only, no
                ; sign, no leading zero.
                StrCpy $6 $5 "" 5
                IntOp $7 $6 + 0
                ${If} $6 == ""
                ${OrIf} $7 S!= $6
                ${OrIf} $7 <= 0
                    StrCpy $SwitchError "${TEXT_BAD_PROCESS_ID} $5"
                    ${ExitDo}
                ${EndIf}
                StrCpy $OldShell $6
                ${Continue}
            ${EndIf}
            StrCpy $6 $5 3
            ${If} $6 S== "/D="
                ; NSIS's own, and last: the rest of the line is the folder.
                ${ExitDo}
            ${EndIf}
            StrCpy $SwitchError "${TEXT_UNKNOWN_SWITCH} $5"
            ${ExitDo}
        ${EndIf}
    ${Loop}
done:
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

Function .onInit
    StrCpy $SilentSwitch 0
    StrCpy $Passive 0
    StrCpy $Update 0
    StrCpy $OldShell ""
    StrCpy $OldShellProcess 0
    StrCpy $Relaunch 0
    StrCpy $ShellArgs ""
    StrCpy $SwitchError ""
    StrCpy $StartOnFailure ""
    StrCpy $EntryExisted 0
    Call ReadSwitches
    ${If} $SwitchError != ""
        MessageBox MB_OK|MB_ICONSTOP "$SwitchError$\r$\n$\r$\n${TEXT_USAGE}" /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; The old shell's process, first thing: while this handle is open its id
    ; names that process, ended or not, and no other. None found: it has
    ; ended already (or is not this user's), and the wait for its file
    ; decides.
    ${If} $OldShell != ""
        System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i $OldShell)p.s'
        Pop $OldShellProcess
    ${EndIf}
    ; NSIS turns silent on for a "/S" anywhere on the line, also one inside
    ; the shell's arguments.
    ${If} ${Silent}
    ${AndIf} $SilentSwitch = 0
        SetSilent normal
    ${EndIf}
    Call RefuseBesideMachineInstall
FunctionEnd

; --- never beside the copy for all users ----------------------------------------

; Where the Windows Installer package has installed the shell for all users
; of the machine, says so and ends with exit code 2, changing nothing. An
; update of this user's copy that asked for a restart (/R) starts that copy
; again once the shell that asked has gone, so that the user is not left
; without it; not while it still runs, when the copy would only hand over to
; it and end.
Function RefuseBesideMachineInstall
    Push $0
    SetRegView 64
    ReadRegStr $0 HKLM "${MACHINE_KEY}" "InstallLocation"
    SetRegView default
    ${If} $0 != ""
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_MACHINE_INSTALL}" /SD IDOK
        SetErrorLevel 2
        ${If} $Relaunch = 1
        ${AndIf} ${FileExists} "$INSTDIR\${SHELL_FILE}"
            Push 0
            Call WaitForOldShell
            Pop $0
            ${If} $0 == "free"
                Call StartShell
            ${EndIf}
        ${EndIf}
        Quit
    ${EndIf}
    Pop $0
FunctionEnd

; --- failures ------------------------------------------------------------------

; Ends a failed install with exit code 2. The message is shown unless the
; install is silent; a passive install closes once it is answered, an
; interactive one keeps its window with the details.
!macro FAIL message
    DetailPrint "${message}"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
    Call StartAfterFailure
    ${If} $Passive = 1
        Quit
    ${EndIf}
    Abort
!macroend
!define FAIL "!insertmacro FAIL"

; --- waiting for the shell to let go of its file -------------------------------

; Pushes "free" once nobody holds the file open (or it does not exist),
; after up to `tries` looks WAIT_STEP_MS apart; otherwise "busy", or the
; Windows error code that makes the file unusable. A running program's file
; cannot be opened for writing: that is the sign the shell still runs.
; Usage: Push <path>; Push <tries>; Call [un.]WaitForRelease; Pop <result>
!macro WAIT_FOR_RELEASE prefix
Function ${prefix}WaitForRelease
    Exch $1 ; tries
    Exch
    Exch $0 ; path
    Push $2
    Push $3
    ${Do}
        System::Call 'kernel32::CreateFileW(w r0, i ${GENERIC_WRITE}, i 0, p 0, i ${OPEN_EXISTING}, i 0, p 0)p.r2 ?e'
        Pop $3
        ${If} $2 P<> -1
            System::Call 'kernel32::CloseHandle(p r2)'
            StrCpy $3 "free"
            ${ExitDo}
        ${EndIf}
        ${If} $3 = ${ERROR_FILE_NOT_FOUND}
        ${OrIf} $3 = ${ERROR_PATH_NOT_FOUND}
            StrCpy $3 "free"
            ${ExitDo}
        ${EndIf}
        ${If} $3 <> ${ERROR_SHARING_VIOLATION}
        ${AndIf} $3 <> ${ERROR_LOCK_VIOLATION}
        ${AndIf} $3 <> ${ERROR_ACCESS_DENIED}
            ${ExitDo}
        ${EndIf}
        IntOp $1 $1 - 1
        ${If} $1 <= 0
            StrCpy $3 "busy"
            ${ExitDo}
        ${EndIf}
        Sleep ${WAIT_STEP_MS}
    ${Loop}
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RELEASE ""
!insertmacro WAIT_FOR_RELEASE "un."

; Pushes "free" once the old shell has gone: its process (held since
; .onInit) has ended, then nobody holds its file (for an update, after up to
; WAIT_TRIES looks); otherwise the message that says why not. With 1 on the
; stack, an interactive run asks the user to Retry while the file is held.
; Usage: Push <ask>; Call WaitForOldShell; Pop <"free" or message>
Function WaitForOldShell
    Exch $1 ; ask
    Push $0
    ${If} $OldShellProcess P<> 0
        System::Call 'kernel32::WaitForSingleObject(p $OldShellProcess, i ${PROCESS_WAIT_MS})i.r0'
        ${If} $0 <> ${WAIT_OBJECT_0}
            StrCpy $0 "${TEXT_SHELL_DID_NOT_END}"
            Goto done
        ${EndIf}
    ${EndIf}
    ; Its file is free once it has ended. Anything else that holds it gets
    ; the user's Retry, when asked.
    ${Do}
        Push "$INSTDIR\${SHELL_FILE}"
        ${If} $Update = 1
            Push ${WAIT_TRIES}
        ${Else}
            Push 1
        ${EndIf}
        Call WaitForRelease
        Pop $0
        ${If} $0 == "free"
            ${ExitDo}
        ${EndIf}
        ${If} $0 != "busy"
            StrCpy $0 "${TEXT_FILE_NOT_CHECKED} $0). ${TEXT_UNCHANGED}"
            ${ExitDo}
        ${EndIf}
        StrCpy $0 "${TEXT_SHELL_DID_NOT_END}"
        ${If} ${Silent}
        ${OrIf} $Passive = 1
        ${OrIf} $1 <> 1
            ${ExitDo}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TEXT_SHELL_RUNNING}" IDRETRY retry
        ${ExitDo}
    retry:
    ${Loop}
done:
    StrCpy $1 $0
    Pop $0
    Exch $1
FunctionEnd

; --- replacing the files -------------------------------------------------------

; Puts <name>.new in the place of <name>; the old file stays as <name>.old
; until the install is complete. Pushes "" or the failure's message.
; Usage: Push <name>; Call PutNewInPlace; Pop <message>
Function PutNewInPlace
    Exch $0
    Push $1
    StrCpy $1 ""
    ; Each test of the error flag clears it: one test per Rename.
    ${If} ${FileExists} "$INSTDIR\$0"
        ClearErrors
        Rename "$INSTDIR\$0" "$INSTDIR\$0.old"
        ${If} ${Errors}
            StrCpy $1 "${TEXT_CANNOT_REPLACE} $INSTDIR\$0."
        ${EndIf}
    ${EndIf}
    ${If} $1 == ""
        ClearErrors
        Rename "$INSTDIR\$0.new" "$INSTDIR\$0"
        ${If} ${Errors}
            StrCpy $1 "${TEXT_CANNOT_REPLACE} $INSTDIR\$0."
            ; The old file back in its place.
            Rename "$INSTDIR\$0.old" "$INSTDIR\$0"
        ${EndIf}
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd

; Undoes PutNewInPlace: the old file back, or, where there was none, the
; new one removed.
; Usage: Push <name>; Call PutOldBack
Function PutOldBack
    Exch $0
    ${If} ${FileExists} "$INSTDIR\$0.old"
        Delete "$INSTDIR\$0"
        Rename "$INSTDIR\$0.old" "$INSTDIR\$0"
    ${Else}
        Delete "$INSTDIR\$0"
    ${EndIf}
    Pop $0
FunctionEnd

; --- the Start-menu shortcut's identity ----------------------------------------

; Gives the shortcut the application user model ID: Windows shows the
; toasts a program raises under that ID only when a Start-menu shortcut
; carries it. Through the shortcut's IPropertyStore
; (System.AppUserModel.ID, a VT_LPWSTR), committed, and saved with
; IPersistFile. Pushes "" or the failing step and its HRESULT.
; Usage: Push <shortcut path>; Call SetShortcutIdentity; Pop <message>
Function SetShortcutIdentity
    Exch $R9 ; the shortcut
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    StrCpy $1 0 ; IShellLinkW
    StrCpy $2 0 ; IPersistFile
    StrCpy $3 0 ; IPropertyStore
    StrCpy $4 0 ; PROPERTYKEY
    StrCpy $5 0 ; the identifier's text
    StrCpy $6 0 ; PROPVARIANT
    StrCpy $7 ""
    !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 .r0
    ${If} $0 <> 0
    ${OrIf} $1 P= 0
        StrCpy $7 "CoCreateInstance"
        Goto done
    ${EndIf}
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2).r0'
    ${If} $0 <> 0
        StrCpy $7 "IPersistFile"
        Goto done
    ${EndIf}
    ${IPersistFile::Load} $2 '("$R9",${STGM_READWRITE}).r0'
    ${If} $0 <> 0
        StrCpy $7 "IPersistFile::Load"
        Goto done
    ${EndIf}
    ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r3).r0'
    ${If} $0 <> 0
        StrCpy $7 "IPropertyStore"
        Goto done
    ${EndIf}
    System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r4'
    StrLen $0 "${IDENTIFIER}"
    IntOp $0 $0 + 1
    System::Call '*(&w$0 "${IDENTIFIER}")p.r5'
    ; vt, three reserved words, then the string's address.
    System::Call '*(&i2 ${VT_LPWSTR}, &i6 0, p r5, &i8 0)p.r6'
    ${IPropertyStore::SetValue} $3 '($4,$6).r0'
    ${If} $0 <> 0
        StrCpy $7 "IPropertyStore::SetValue"
        Goto done
    ${EndIf}
    ${IPropertyStore::Commit} $3 '.r0'
    ${If} $0 <> 0
        StrCpy $7 "IPropertyStore::Commit"
        Goto done
    ${EndIf}
    ${IPersistFile::Save} $2 '("$R9",1).r0'
    ${If} $0 <> 0
        StrCpy $7 "IPersistFile::Save"
    ${EndIf}
done:
    ${If} $7 != ""
        IntFmt $0 "0x%08X" $0
        StrCpy $7 "$7 failed with $0"
    ${EndIf}
    !insertmacro ComHlpr_SafeRelease $3
    !insertmacro ComHlpr_SafeRelease $2
    !insertmacro ComHlpr_SafeRelease $1
    ${If} $6 P<> 0
        System::Free $6
    ${EndIf}
    ${If} $5 P<> 0
        System::Free $5
    ${EndIf}
    ${If} $4 P<> 0
        System::Free $4
    ${EndIf}
    StrCpy $R9 $7
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
    Exch $R9
FunctionEnd

; --- the uninstall entry as it was --------------------------------------------

; Each value of the entry is kept on the stack ("=" and its value, or "-"
; when it is missing) while the install writes the entry, so that a failure
; puts back the entry that was there, or removes the one it began.
!macro SAVE_VALUE read name
    ClearErrors
    ${read} $0 HKCU "${UNINSTALL_KEY}" "${name}"
    ${If} ${Errors}
        Push "-"
    ${Else}
        Push "=$0"
    ${EndIf}
!macroend

!macro RESTORE_VALUE write name
    Pop $0
    StrCpy $1 $0 1
    StrCpy $0 $0 "" 1
    ${If} $1 == "="
        ${write} HKCU "${UNINSTALL_KEY}" "${name}" $0
    ${Else}
        DeleteRegValue HKCU "${UNINSTALL_KEY}" "${name}"
    ${EndIf}
!macroend

!define ENTRY_VALUES 10

; Keeps the entry's values on the stack (uses $0).
Function SaveEntry
    ClearErrors
    EnumRegValue $0 HKCU "${UNINSTALL_KEY}" 0
    ${If} ${Errors}
        StrCpy $EntryExisted 0
    ${Else}
        StrCpy $EntryExisted 1
    ${EndIf}
    !insertmacro SAVE_VALUE ReadRegStr "DisplayName"
    !insertmacro SAVE_VALUE ReadRegStr "DisplayVersion"
    !insertmacro SAVE_VALUE ReadRegStr "Publisher"
    !insertmacro SAVE_VALUE ReadRegStr "UninstallString"
    !insertmacro SAVE_VALUE ReadRegStr "QuietUninstallString"
    !insertmacro SAVE_VALUE ReadRegStr "InstallLocation"
    !insertmacro SAVE_VALUE ReadRegStr "DisplayIcon"
    !insertmacro SAVE_VALUE ReadRegDWORD "NoModify"
    !insertmacro SAVE_VALUE ReadRegDWORD "NoRepair"
    !insertmacro SAVE_VALUE ReadRegDWORD "EstimatedSize"
FunctionEnd

; Puts back what SaveEntry kept, or removes the entry when there was none.
Function RestoreEntry
    ${If} $EntryExisted = 0
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
        Call DropSavedEntry
        Return
    ${EndIf}
    !insertmacro RESTORE_VALUE WriteRegDWORD "EstimatedSize"
    !insertmacro RESTORE_VALUE WriteRegDWORD "NoRepair"
    !insertmacro RESTORE_VALUE WriteRegDWORD "NoModify"
    !insertmacro RESTORE_VALUE WriteRegStr "DisplayIcon"
    !insertmacro RESTORE_VALUE WriteRegStr "InstallLocation"
    !insertmacro RESTORE_VALUE WriteRegStr "QuietUninstallString"
    !insertmacro RESTORE_VALUE WriteRegStr "UninstallString"
    !insertmacro RESTORE_VALUE WriteRegStr "Publisher"
    !insertmacro RESTORE_VALUE WriteRegStr "DisplayVersion"
    !insertmacro RESTORE_VALUE WriteRegStr "DisplayName"
FunctionEnd

; Forgets what SaveEntry kept.
Function DropSavedEntry
    ${For} $0 1 ${ENTRY_VALUES}
        Pop $1
    ${Next}
FunctionEnd

; --- the install ---------------------------------------------------------------

; The new files and the shortcut are made aside first; the old shell's file
; is replaced only once they and the old shell's end are all there. Then
; the uninstall entry is written and the shortcut copied into the Start
; menu; a failure after the swap puts the old files and the entry as they
; were back.
Section "-${PRODUCT_NAME}"
    ; Passive closes by itself once done.
    ${If} $Passive = 1
        SetAutoClose true
    ${EndIf}
    ; The command that starts the shell again must fit in a string.
    ${If} $Relaunch = 1
        StrLen $0 "$INSTDIR\${SHELL_FILE}"
        StrLen $1 $ShellArgs
        IntOp $0 $0 + $1
        IntOp $0 $0 + 3
        ${If} $0 > ${LONGEST_COMMAND_LINE}
            ${FAIL} "${TEXT_RELAUNCH_TOO_LONG}"
        ${EndIf}
    ${EndIf}

    ; The shell that asked for a restart is ending: an update that fails
    ; from here on starts the copy that stays installed again, so the user
    ; is not left without it, but only once that shell has gone.
    ${If} $Relaunch = 1
    ${AndIf} ${FileExists} "$INSTDIR\${SHELL_FILE}"
        StrCpy $StartOnFailure "later"
    ${EndIf}

    ClearErrors
    SetOutPath "$INSTDIR"
    ${If} ${Errors}
        ${FAIL} "${TEXT_CANNOT_WRITE} $INSTDIR. ${TEXT_UNCHANGED}"
    ${EndIf}
    ; What an interrupted run may have left.
    Delete "$INSTDIR\${SHELL_FILE}.new"
    Delete "$INSTDIR\${SHELL_FILE}.old"
    Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
    Delete "$INSTDIR\${UNINSTALLER_FILE}.old"

    SetOverwrite try
    ClearErrors
    File "/oname=${SHELL_FILE}.new" "${SHELL_EXE}"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\${SHELL_FILE}.new"
        Delete "$INSTDIR\${SHELL_FILE}.new"
        ${FAIL} "${TEXT_CANNOT_WRITE} $INSTDIR\${SHELL_FILE}. ${TEXT_UNCHANGED}"
    ${EndIf}
    SetOverwrite on
    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}.new"
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER_FILE}.new"
        Delete "$INSTDIR\${SHELL_FILE}.new"
        Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
        ${FAIL} "${TEXT_CANNOT_WRITE} $INSTDIR\${UNINSTALLER_FILE}. ${TEXT_UNCHANGED}"
    ${EndIf}

    ; The shortcut names the program by its path, which does not change.
    ; Made aside: the Start menu's own is replaced only at the end.
    InitPluginsDir
    ClearErrors
    CreateShortCut "${STAGED_SHORTCUT}" "$INSTDIR\${SHELL_FILE}" "" "$INSTDIR\${SHELL_FILE}" 0 SW_SHOWNORMAL "" "${PRODUCT_NAME}"
    StrCpy $0 ""
    ${If} ${Errors}
        StrCpy $0 "CreateShortCut failed"
    ${Else}
        Push "${STAGED_SHORTCUT}"
        Call SetShortcutIdentity
        Pop $0
    ${EndIf}
    ${If} $0 != ""
        Delete "$INSTDIR\${SHELL_FILE}.new"
        Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
        ${FAIL} "${TEXT_CANNOT_SHORTCUT} (${SHORTCUT}: $0). ${TEXT_UNCHANGED}"
    ${EndIf}

    ; The shell starts an update and then exits. First its process, named
    ; by /PID=, is waited for (up to PROCESS_WAIT_MS): a shell that still
    ; ran would take the new one's start for a second launch and end it.
    ; Then its file.
    Push 1
    Call WaitForOldShell
    Pop $0
    ${If} $0 != "free"
        Delete "$INSTDIR\${SHELL_FILE}.new"
        Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
        ; A shell still running, or holding its file: another start would
        ; only hand over to it.
        StrCpy $StartOnFailure ""
        ${FAIL} "$0"
    ${EndIf}
    ${If} $StartOnFailure == "later"
        StrCpy $StartOnFailure 1
    ${EndIf}

    Push "${SHELL_FILE}"
    Call PutNewInPlace
    Pop $0
    ${If} $0 != ""
        Delete "$INSTDIR\${SHELL_FILE}.new"
        Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
        ${FAIL} "$0 ${TEXT_UNCHANGED}"
    ${EndIf}
    Push "${UNINSTALLER_FILE}"
    Call PutNewInPlace
    Pop $0
    ${If} $0 != ""
        Push "${SHELL_FILE}"
        Call PutOldBack
        Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
        ${FAIL} "$0 ${TEXT_UNCHANGED}"
    ${EndIf}

    Call SaveEntry
    ${GetSize} "$INSTDIR" "/S=0K /G=0" $1 $2 $3
    ClearErrors
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${SHELL_FILE}",0'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
    ${If} ${Errors}
        Call RestoreEntry
        Push "${UNINSTALLER_FILE}"
        Call PutOldBack
        Push "${SHELL_FILE}"
        Call PutOldBack
        ${FAIL} "${TEXT_CANNOT_REGISTER} ${TEXT_UNCHANGED}"
    ${EndIf}

    ; Last, the shortcut: it replaces the one there, if any, in one copy.
    CreateDirectory "$SMPROGRAMS"
    System::Call 'kernel32::CopyFileW(w "${STAGED_SHORTCUT}", w "${SHORTCUT}", i 0)i.r0 ?e'
    Pop $1
    ${If} $0 = 0
        Call RestoreEntry
        Push "${UNINSTALLER_FILE}"
        Call PutOldBack
        Push "${SHELL_FILE}"
        Call PutOldBack
        ${FAIL} "${TEXT_CANNOT_SHORTCUT} (${SHORTCUT}: ${TEXT_WINDOWS_ERROR} $1). ${TEXT_UNCHANGED}"
    ${EndIf}
    Call DropSavedEntry

    ; Complete: the old files go. One still held stays for the next run.
    Delete "$INSTDIR\${SHELL_FILE}.old"
    Delete "$INSTDIR\${UNINSTALLER_FILE}.old"
SectionEnd

; --- the WebView2 runtime --------------------------------------------------------

; Pushes 1 when a WebView2 runtime is registered the way the shell looks it
; up, else 0.
Function WebView2Registered
    Push $0
    Push $1
    Push $2
    StrCpy $2 0
    SetRegView 32
    ReadRegStr $0 HKLM "${WEBVIEW2_CLIENTS_KEY}" "pv"
    ReadRegStr $1 HKLM "${WEBVIEW2_CLIENT_STATE_KEY}" "EBWebView"
    SetRegView default
    ${If} $0 != ""
    ${AndIf} $0 != "0.0.0.0"
    ${AndIf} $1 != ""
        StrCpy $2 1
    ${EndIf}
    ReadRegStr $0 HKCU "${WEBVIEW2_CLIENTS_KEY}" "pv"
    ReadRegStr $1 HKCU "${WEBVIEW2_CLIENT_STATE_KEY}" "EBWebView"
    ${If} $0 != ""
    ${AndIf} $0 != "0.0.0.0"
    ${AndIf} $1 != ""
        StrCpy $2 1
    ${EndIf}
    StrCpy $0 $2
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Once the shell is installed: without a runtime, the embedded Evergreen
; bootstrapper runs silently (for this user, as the installer runs without
; elevation), or the user is told what is missing. Neither undoes the
; install. An update skips this: the shell that asked for it ran.
Section "-WebView2 runtime"
    ${If} $Update = 1
        Return
    ${EndIf}
    Call WebView2Registered
    Pop $0
    ${If} $0 = 1
        Return
    ${EndIf}
!ifdef WEBVIEW2_BOOTSTRAPPER
    InitPluginsDir
    File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${WEBVIEW2_BOOTSTRAPPER}"
    DetailPrint "Installing the Microsoft Edge WebView2 Runtime"
    ClearErrors
    ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $0
    ${If} ${Errors}
        StrCpy $0 "an error"
    ${EndIf}
    ${If} $0 != 0
        DetailPrint "${TEXT_WEBVIEW2_SETUP_FAILED} $0${TEXT_WEBVIEW2_SETUP_AFTER}"
        MessageBox MB_OK|MB_ICONEXCLAMATION "${TEXT_WEBVIEW2_SETUP_FAILED} $0${TEXT_WEBVIEW2_SETUP_AFTER}" /SD IDOK
    ${EndIf}
!else
    DetailPrint "${TEXT_NO_WEBVIEW2}"
    MessageBox MB_OK|MB_ICONINFORMATION "${TEXT_NO_WEBVIEW2}" /SD IDOK
!endif
SectionEnd

; /R: the installed shell, with the arguments after /ARGS as they were
; written: after a successful install the new one, after an update that
; failed the old one. Sets the error flag when it could not be started.
Function StartShell
    ClearErrors
    ${If} $ShellArgs == ""
        Exec '"$INSTDIR\${SHELL_FILE}"'
    ${Else}
        Exec '"$INSTDIR\${SHELL_FILE}" $ShellArgs'
    ${EndIf}
FunctionEnd

; A failed update with /R: the copy that stays installed, started again for
; the shell that quit for the update, once that shell has gone. A copy
; started while it still runs would hand over to it and end, and then it
; ends too.
Function StartAfterFailure
    Push $0
    ${If} $StartOnFailure == "later"
        Push 0
        Call WaitForOldShell
        Pop $0
        ${If} $0 == "free"
            StrCpy $StartOnFailure 1
        ${EndIf}
    ${EndIf}
    ${If} $StartOnFailure == 1
        Call StartShell
    ${EndIf}
    Pop $0
FunctionEnd

Function .onInstSuccess
    ${If} $Relaunch = 1
        Call StartShell
        ${If} ${Errors}
            SetErrorLevel 2
            MessageBox MB_OK|MB_ICONSTOP "${TEXT_NOT_STARTED}" /SD IDOK
        ${EndIf}
    ${EndIf}
FunctionEnd

; --- the uninstall -------------------------------------------------------------

; Removes the program, the uninstaller, the shortcut, the uninstall entry,
; and a "Start with Windows" entry of the user's that starts this copy. The
; user's data (the app-data folders under AppData) stays. The folder goes
; only when nothing else is left in it.
Section "Uninstall"
    ; A running shell keeps its file: then nothing is removed.
    ${Do}
        Push "$INSTDIR\${SHELL_FILE}"
        Push 1
        Call un.WaitForRelease
        Pop $0
        ${If} $0 != "busy"
        ${OrIf} ${Silent}
            ${ExitDo}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TEXT_SHELL_RUNNING}" IDRETRY retry
        ${ExitDo}
    retry:
    ${Loop}
    ${If} $0 == "busy"
        DetailPrint "${TEXT_SHELL_STILL_RUNNING}"
        SetErrorLevel 2
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_SHELL_STILL_RUNNING}" /SD IDOK
        Abort
    ${EndIf}
    Delete "$INSTDIR\${SHELL_FILE}"
    ${If} ${FileExists} "$INSTDIR\${SHELL_FILE}"
        DetailPrint "${TEXT_NOT_REMOVED} $INSTDIR\${SHELL_FILE}."
        SetErrorLevel 2
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_NOT_REMOVED} $INSTDIR\${SHELL_FILE}." /SD IDOK
        Abort
    ${EndIf}
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\${UNINSTALLER_FILE}"
    Delete "$INSTDIR\${SHELL_FILE}.new"
    Delete "$INSTDIR\${SHELL_FILE}.old"
    Delete "$INSTDIR\${UNINSTALLER_FILE}.new"
    Delete "$INSTDIR\${UNINSTALLER_FILE}.old"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ; The Run value the shell writes: its path (quoted when it holds a
    ; space), a space, "--autostart".
    ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    ${If} $0 != ""
        StrCpy $1 '"$INSTDIR\${SHELL_FILE}" '
        StrLen $2 $1
        StrCpy $3 $0 $2
        StrCpy $1 "$INSTDIR\${SHELL_FILE} "
        StrLen $2 $1
        StrCpy $4 $0 $2
        ${If} $3 == '"$INSTDIR\${SHELL_FILE}" '
        ${OrIf} $4 == "$INSTDIR\${SHELL_FILE} "
            DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
            DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT_NAME}"
        ${EndIf}
    ${EndIf}
SectionEnd
