#!/usr/bin/env python3
"""Lists the DLLs a Windows program needs before it can start, and fails when
one of them is not part of a clean Windows 10 (version 1809 or later).

Wine carries its own copy of many DLLs that Windows lacks (zlib1.dll,
libstdc++-6.dll, ...), so a program that starts under Wine can still end at
once on Windows with "<name>.dll was not found". This reads the PE files
themselves: the import directory and the delay-load import directory of each
file named on the command line, of every PE file inside each NSIS
installer named with --installer (extracted with 7-Zip, which reads NSIS
archives: the shell, the plug-ins and anything else the installer writes),
and of every PE file inside each Windows Installer package named with --msi
(extracted with msitools' msiextract: every file it installs).

usage: pe_imports.py [--installer <setup.exe>]... [--msi <package.msi>]... <file.exe|file.dll>...
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The DLLs a clean Windows 10 1809 has, in lower case: system DLLs of every
# Windows since Vista (bcrypt.dll is the newest of them).
WINDOWS_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "gdi32.dll",
    "advapi32.dll",
    "shell32.dll",
    "shlwapi.dll",
    "ole32.dll",
    "oleaut32.dll",
    "comctl32.dll",   # version 6 through the application manifest
    "comdlg32.dll",   # NSIS's nsDialogs plug-in (the common file dialogs)
    "winhttp.dll",
    "bcrypt.dll",
    "crypt32.dll",    # the certificate store: which certificate answered through a proxy
    "msvcrt.dll",     # the system's C runtime, which mingw-w64 links against
    "urlmon.dll",     # CreateUri, for the link hand-over
    "version.dll",    # GetFileVersionInfoW: the version of a WebView2 runtime's DLL
}

# API sets resolve to system DLLs on Windows 8 and later; the toast route
# uses the WinRT ones (RoInitialize, RoGetActivationFactory, WindowsCreateString),
# present since Windows 8.
API_SET_PREFIXES = ("api-ms-win-core-",)


def allowed(name):
    lower = name.lower()
    return lower in WINDOWS_DLLS or lower.startswith(API_SET_PREFIXES)


class PeError(Exception):
    pass


def read_imports(path):
    """Returns (imports, delay_imports): the DLL names of the two directories."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise PeError(f"{path}: not a PE file (no MZ header)")
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise PeError(f"{path}: not a PE file (no PE signature)")
    coff = pe_offset + 4
    sections_count, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    if magic == 0x20B:      # PE32+
        directories = optional + 112
    elif magic == 0x10B:    # PE32 (NSIS's stub and its plug-ins are 32-bit)
        directories = optional + 96
    else:
        raise PeError(f"{path}: unknown optional header magic {magic:#x}")
    sections = []
    table = optional + optional_size
    for i in range(sections_count):
        _name, vsize, vaddr, rsize, raddr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((vaddr, max(vsize, rsize), raddr, rsize))

    def offset(rva):
        for vaddr, size, raddr, rsize in sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rsize:
                    raise PeError(f"{path}: address {rva:#x} lies outside the section's file data")
                return raddr + rva - vaddr
        raise PeError(f"{path}: address {rva:#x} in no section")

    def c_string(rva):
        start = offset(rva)
        end = data.index(b"\0", start)
        return data[start:end].decode("ascii")

    def directory(index):
        rva, size = struct.unpack_from("<II", data, directories + 8 * index)
        return rva, size

    def names(index, entry_size, name_field):
        rva, size = directory(index)
        found = []
        if rva == 0 or size == 0:
            return found
        at = offset(rva)
        while True:
            entry = data[at:at + entry_size]
            if len(entry) < entry_size:
                raise PeError(f"{path}: import directory runs past the end of the file")
            if entry == b"\0" * entry_size:
                return found
            name_rva, = struct.unpack_from("<I", entry, name_field)
            found.append(c_string(name_rva))
            at += entry_size

    # IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the name's RVA at 12.
    # The delay-load descriptor: 32 bytes, the name's RVA at 4.
    return names(1, 20, 12), names(13, 32, 4)


def installer_files(installer, into):
    """Extracts an NSIS installer; returns the PE files it holds."""
    seven_zip = shutil.which("7z")
    if seven_zip is None:
        raise PeError("7z (Debian's p7zip-full) is needed to read the installer's files")
    result = subprocess.run([seven_zip, "x", "-y", f"-o{into}", installer],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise PeError(f"{installer}: 7z could not extract it:\n{result.stdout}")
    return program_files(installer, into)


def package_files(package, into):
    """Extracts a Windows Installer package; returns the PE files it installs."""
    msiextract = shutil.which("msiextract")
    if msiextract is None:
        raise PeError("msiextract (Debian's msitools) is needed to read the package's files")
    os.makedirs(into)
    result = subprocess.run([msiextract, "-C", into, package],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise PeError(f"{package}: msiextract could not extract it:\n{result.stdout}")
    return program_files(package, into)


def program_files(archive, into):
    """The PE files under `into`, where `archive` was extracted."""
    found = []
    for folder, _dirs, files in os.walk(into):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    found.append(path)
    if not found:
        raise PeError(f"{archive}: holds no program file")
    return sorted(found)


def main(argv):
    files = []
    installers = []
    packages = []
    args = iter(argv)
    for arg in args:
        if arg == "--installer":
            installers.append(next(args))
        elif arg == "--msi":
            packages.append(next(args))
        else:
            files.append(arg)
    if not files and not installers and not packages:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for number, installer in enumerate(installers):
            files.append(installer)
            files.extend(installer_files(installer, os.path.join(scratch, str(number))))
        for number, package in enumerate(packages):
            files.extend(package_files(package, os.path.join(scratch, f"msi-{number}")))
        for path in files:
            imports, delayed = read_imports(path)
            shown = os.path.relpath(path, scratch) if path.startswith(scratch) else path
            for kind, names in (("imports", imports), ("delay-loads", delayed)):
                for name in names:
                    if allowed(name):
                        print(f"ok      {shown} {kind} {name}")
                    else:
                        print(f"MISSING {shown} {kind} {name}, which Windows does not have")
                        failures += 1
    if failures:
        print(f"{failures} import(s) of DLLs a clean Windows lacks", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except PeError as error:
        print(f"pe_imports: {error}", file=sys.stderr)
        sys.exit(1)
