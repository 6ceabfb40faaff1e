; The installer the update-installation tests start: a real NSIS installer
; (built with makensis at build time) that installs nothing. It writes its
; whole command line ($CMDLINE, as the system gave it), a line feed and its
; own path ($EXEPATH) as UTF-16LE (no byte-order mark) to the file named by
; VELMORA_RECORDER_OUT, and ends with exit code 0. The file is written under another name and then renamed,
; so a reader never sees half of it.
;
; makensis -DOUTFILE=<installer.exe> recording_installer.nsi

Unicode true
Target amd64-unicode
Name "Velmora test installer"
OutFile "${OUTFILE}"
RequestExecutionLevel user
; No window at all, whatever the switches say: the tests run unattended.
SilentInstall silent

Section
    ReadEnvStr $0 VELMORA_RECORDER_OUT
    StrCmp $0 "" nowhere
    FileOpen $1 "$0.partial" w
    FileWriteUTF16LE $1 "$CMDLINE$\n$EXEPATH"
    FileClose $1
    Rename "$0.partial" "$0"
    Return
nowhere:
    ; Without a place to write to, the run fails visibly.
    SetErrorLevel 2
SectionEnd
