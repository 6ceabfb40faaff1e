#!/usr/bin/env python3
"""Reads the built Windows Installer package back with msitools' msiinfo and
msiextract and checks what Wine's msiexec cannot show: the Start-menu
shortcut's application user model ID (Wine ignores MsiShortcutProperty),
the relaunch action and when it runs, per-machine installation, the major
upgrade's rows, the launch conditions with their messages, the secure
properties, that the program inside is the shell built marked "msi", and
that the administrative templates are there, each in its own component under
the program's policy folder, with the bytes of the ones the release ships.

usage: msi_tables.py <package.msi> <app.config.json> <velmora.exe marked msi> <velmora.exe marked nsis> <policy folder>
"""

import json
import os
import subprocess
import sys
import tempfile

failures = []


def check(what, condition, shown=""):
    print(("ok      " if condition else "FAILED  ") + what + (f": {shown}" if shown and not condition else ""))
    if not condition:
        failures.append(what)


def table(package, name):
    """The rows of a table, each a list of its columns (msiinfo's export,
    which writes the streams of binary columns into files under the folder it
    runs in: a scratch folder)."""
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(package), name], check=True,
                             stdout=subprocess.PIPE, text=True, cwd=scratch).stdout
    lines = out.replace("\r\n", "\n").split("\n")
    # Column names, column types, the table's name and key: then the rows.
    return [line.split("\t") for line in lines[3:] if line]


def directory_path(directories, key):
    """The folder a Directory row names, from the install folder down, as
    its names joined by '/' (a DefaultDir's "short|long" form gives its long
    name)."""
    names = []
    while key and key != "INSTALLDIR":
        row = directories.get(key)
        if row is None:
            return None
        names.append(row[2].split("|")[-1])
        key = row[1]
    return "/".join(["[INSTALLDIR]"] + names[::-1]) if key == "INSTALLDIR" else None


def main(package, config_file, msi_exe, nsis_exe, policy_dir):
    config = json.load(open(config_file, encoding="utf-8"))
    version = config["version"].split("-")[0].split("+")[0]

    properties = {row[0]: row[1] for row in table(package, "Property")}
    check("per machine (ALLUSERS=1)", properties.get("ALLUSERS") == "1", properties.get("ALLUSERS"))
    check("product name, publisher and version for Apps & features",
          (properties.get("ProductName"), properties.get("Manufacturer"), properties.get("ProductVersion")) ==
          (config["productName"], config["publisher"], version), str(properties))
    icons = {row[0] for row in table(package, "Icon")}
    check("the Apps & features icon is one of the package's", properties.get("ARPPRODUCTICON") in icons,
          str(icons))
    secure = properties.get("SecureCustomProperties", "").split(";")
    for name in ("AUTOLAUNCHAPP", "LAUNCHAPPARGS", "SKIPWEBVIEW2CHECK", "WIX_UPGRADE_DETECTED",
                 "WIX_DOWNGRADE_DETECTED"):
        check(f"{name} is a secure property", name in secure, str(secure))
    check("AUTOLAUNCHAPP and LAUNCHAPPARGS have no value of their own",
          "AUTOLAUNCHAPP" not in properties and "LAUNCHAPPARGS" not in properties)

    summary = subprocess.run(["msiinfo", "suminfo", package], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    check("an x64 package", "Template: x64;1033" in summary, summary)
    # Word count 2: compressed, and elevated (bit 8, "no privileges", unset).
    check("compressed, installed with elevation", "\nSource: 2 " in summary, summary)

    shortcuts = {row[0]: row for row in table(package, "Shortcut")}
    shortcut = shortcuts.get("StartMenuShortcut")
    check("the Start-menu shortcut points at the installed program",
          shortcut is not None and shortcut[1] == "ProgramMenuFolder" and shortcut[4] == "[INSTALLDIR]velmora.exe",
          str(shortcut))
    properties_of_shortcuts = table(package, "MsiShortcutProperty")
    check("the shortcut carries the application identifier as its AppUserModelID",
          [row[1:] for row in properties_of_shortcuts] ==
          [["StartMenuShortcut", "System.AppUserModel.ID", config["identifier"]]], str(properties_of_shortcuts))
    check("Windows Installer 5.0, which MsiShortcutProperty needs", "Version: 500 " in summary, summary)

    actions = {row[0]: row for row in table(package, "CustomAction")}
    launch = actions.get("LaunchApp")
    # 18 (the installed file, run) + 64 (its exit code ignored) + 128 (not
    # waited for); no 2048: the user's own rights, not the service's.
    check("the relaunch action runs the installed shell with LAUNCHAPPARGS, not waited for, as the user",
          launch is not None and launch[1:4] == ["210", "ShellExe", "[LAUNCHAPPARGS]"], str(launch))
    execute = {row[0]: row for row in table(package, "InstallExecuteSequence")}
    finalize = int(execute["InstallFinalize"][2])
    step = execute.get("LaunchApp")
    check("it runs after InstallFinalize, only when asked for, never on a removal",
          step is not None and int(step[2]) > finalize and step[1] == 'AUTOLAUNCHAPP ~= "True" AND NOT REMOVE',
          str(step))
    check("and not from the user interface's sequence",
          "LaunchApp" not in {row[0] for row in table(package, "InstallUISequence")})
    check("an older version is removed before the new one is installed",
          int(execute["RemoveExistingProducts"][2]) < int(execute["InstallInitialize"][2]))

    upgrades = sorted(row[1:] for row in table(package, "Upgrade"))
    # Every version up to this one (included: a rebuild replaces it) is
    # removed; a newer one is only detected, and refused.
    check("the major upgrade's rows", upgrades == sorted([
        ["", version, "", "513", "", "WIX_UPGRADE_DETECTED"],
        [version, "", "", "2", "", "WIX_DOWNGRADE_DETECTED"]]), str(upgrades))
    conditions = {row[0]: row[1] for row in table(package, "LaunchCondition")}
    downgrade = conditions.get("NOT WIX_DOWNGRADE_DETECTED", "")
    check("a downgrade is refused with a message", f"A newer version of {config['productName']}" in downgrade,
          str(conditions))
    runtime = [message for condition, message in conditions.items() if "SKIPWEBVIEW2CHECK = \"1\"" in condition]
    check("a missing WebView2 runtime is refused, naming it and where it comes from, unless skipped",
          len(runtime) == 1 and "Microsoft Edge WebView2 Runtime" in runtime[0] and
          "https://developer.microsoft.com/microsoft-edge/webview2/" in runtime[0] and
          "SKIPWEBVIEW2CHECK=1" in runtime[0], str(conditions))

    registry = [row[1:5] for row in table(package, "Registry")]
    check("the machine-wide copy noted where the per-user installer looks (HKLM)",
          [["2", f"Software\\{config['publisher']}\\{config['productName']}", "InstallLocation", "[INSTALLDIR]"]] ==
          registry, str(registry))

    # The templates: each file the key of a component of its own (64-bit,
    # as the shell's), in [INSTALLDIR]policy and its en-US folder, part of
    # the one feature, and nowhere near the Windows folder.
    directories = {row[0]: row for row in table(package, "Directory")}
    components = {row[0]: row for row in table(package, "Component")}
    features = {row[1] for row in table(package, "FeatureComponents") if row[0] == "Complete"}
    files = {row[2]: row for row in table(package, "File")}
    templates = {"velmora.admx": ("[INSTALLDIR]/policy", "velmora.admx"),
                 "velmora.adml": ("[INSTALLDIR]/policy/en-US", os.path.join("en-US", "velmora.adml"))}
    for name, (folder, source) in templates.items():
        row = files.get(name)
        component = components.get(row[1]) if row else None
        placed = directory_path(directories, component[2]) if component else None
        check(f"{name} is a file of its own component, its key, installed in {folder}",
              component is not None and component[5] == row[0] and placed == folder and
              int(component[3]) & 256 != 0 and row[1] != "Shell",
              f"{row} {component} {placed}")
        check(f"{name} is installed with the program", row is not None and row[1] in features, str(features))
        check(f"{name} has the size of the shipped one",
              row is not None and int(row[3]) == os.path.getsize(os.path.join(policy_dir, source)), str(row))
    check("nothing goes into the Windows folder (PolicyDefinitions is Windows' own)",
          not any(key in ("WindowsFolder", "SystemFolder") or row[1] in ("WindowsFolder", "SystemFolder")
                  for key, row in directories.items()), str(sorted(directories)))

    with tempfile.TemporaryDirectory() as scratch:
        listed = subprocess.run(["msiextract", "-C", scratch, package], check=True, stdout=subprocess.PIPE,
                                text=True).stdout
        product = config["productName"]
        check("the package installs the shell and the two templates", sorted(listed.split()) == sorted([
            f"{product}/velmora.exe", f"{product}/policy/velmora.admx", f"{product}/policy/en-US/velmora.adml"]),
              listed)
        inside = open(os.path.join(scratch, product, "velmora.exe"), "rb").read()
        for source in ("velmora.admx", os.path.join("en-US", "velmora.adml")):
            carried = os.path.join(scratch, product, "policy", source)
            check(f"policy/{source} inside is the shipped one, byte for byte", os.path.exists(carried) and
                  open(carried, "rb").read() == open(os.path.join(policy_dir, source), "rb").read())
    check("the shell inside is the one marked msi", inside == open(msi_exe, "rb").read())
    check("which is not the per-user installer's", inside != open(nsis_exe, "rb").read())

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
