// How installers are started: the command-line escaping of both installer
// kinds, the exact parameter strings, the Windows shell's result messages
// and the package kinds by their first bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/installer_command.hpp"
#include "updater/package_kind.hpp"

namespace velmora::updater {
namespace {

TEST(UpdaterInstallerCommand, EscapesArgumentsForEachInstaller) {
    const std::pair<std::string, std::string> nsis[] = {
        {"--autostart", "--autostart"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"/flag", "\"/flag\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b c", "\"a\\\\\\\"b c\""},
        // Without quoting, a quote is still escaped, so the installer's
        // argument splitter gives the restarted shell the same argument.
        {"x\"y", "x\\\"y"},
    };
    for (const auto& [in, out] : nsis) EXPECT_EQ(nsis_escape(in), out) << in;

    // The result is placed inside the quoted LAUNCHAPPARGS value, where a literal quote is written
    // twice. Quoting therefore adds pairs, and a quote within quoted text becomes four, so say
    // "hi" ends in six: four for its own quote and two to close. In name=value arguments the
    // quotes open after the first equals sign.
    const std::pair<std::string, std::string> msi[] = {
        {"--autostart", "--autostart"},
        {"", "\"\"\"\""},
        {"two words", "\"\"two words\"\""},
        {"--name=two words", "--name=\"\"two words\"\""},
        {"--a=b=c d", "--a=\"\"b=c d\"\""},
        {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
        {"no-space=x", "no-space=x"},
    };
    for (const auto& [in, out] : msi) EXPECT_EQ(msi_escape(in), out) << in;
}

TEST(UpdaterInstallerCommand, ParameterStringsForEveryModeAndTheProductsOwn) {
    // Default settings mean passive mode, which gives /P here and /passive for msiexec.
    WindowsInstallerSettings passive;
    EXPECT_EQ(nsis_command("C:\\T\\V-1.4.0-installer.exe", passive, {}, 4242).parameters,
              "/P /UPDATE /PID=4242 /R /ARGS");
    EXPECT_EQ(nsis_command("x.exe", passive, {"--autostart"}, 4242).parameters,
              "/P /UPDATE /PID=4242 /R /ARGS --autostart");
    EXPECT_EQ(nsis_command("x.exe", passive, {"--autostart"}, 4242).program, "x.exe");
    EXPECT_EQ(nsis_command("x.exe", passive, {"C:\\Clinic Files\\"}, 7).parameters,
              "/P /UPDATE /PID=7 /R /ARGS \"C:\\Clinic Files\\\\\"");

    // The configured installer arguments come after the restart arguments, because NSIS accepts
    // /D= only as the last parameter. The process id is the largest 32-bit value and must not be
    // printed as -1.
    WindowsInstallerSettings quiet{InstallMode::quiet, {"/D=C:\\Velmora"}};
    EXPECT_EQ(nsis_command("x.exe", quiet, {"a"}, 4294967295u).parameters,
              "/S /UPDATE /PID=4294967295 /R /ARGS a /D=C:\\Velmora");
    // Basic UI drops /R as well as the mode switch, while /ARGS stays even with nothing after it.
    WindowsInstallerSettings basic{InstallMode::basic_ui, {}};
    EXPECT_EQ(nsis_command("x.exe", basic, {}, 4242).parameters, "/UPDATE /PID=4242 /ARGS");

    const std::string root = "C:\\Windows";
    auto msi = msi_command("C:\\T\\V-1.4.0-installer.msi", passive, {}, root);
    EXPECT_EQ(msi.program, std::filesystem::path("C:\\Windows\\System32\\msiexec.exe"));
    EXPECT_EQ(msi.parameters,
              "/i \"C:\\T\\V-1.4.0-installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_command("p.msi", passive, {"--autostart"}, root).parameters,
              "/i \"p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\"");
    // Three quotes in a row are the one opening the value and the pair opening "a b".
    EXPECT_EQ(msi_command("p.msi", basic, {"a b", "c"}, root).parameters,
              "/i \"p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"a b\"\" c\"");
    // Unlike with NSIS, the configured arguments stand before the properties.
    EXPECT_EQ(msi_command("p.msi", quiet, {}, root).parameters,
              "/i \"p.msi\" /quiet /promptrestart /D=C:\\Velmora AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    // Without a system root the program is the bare name, not a path built on a guessed folder.
    EXPECT_EQ(msi_command("p.msi", passive, {}, std::nullopt).program, std::filesystem::path("msiexec.exe"));
    // The system root is UTF-8 text (on Windows a path made from narrow
    // text would read it in another code page and name another folder).
    const auto program = msi_command("p.msi", passive, {}, "D:\\Wind\xC3\xB6ws \xD0\x96").program.u8string();
    // u8string has its own character type in C++20, so the bytes are copied into a std::string to
    // compare them.
    EXPECT_EQ(std::string(program.begin(), program.end()), "D:\\Wind\xC3\xB6ws \xD0\x96\\System32\\msiexec.exe");
}

TEST(UpdaterInstallerCommand, ShellResultsBecomeMessages) {
    // Stands in for the system's message lookup, so the texts do not depend on the platform or its
    // language, and the number shows that the code was passed through.
    auto system = [](int code) { return "system text " + std::to_string(code); };
    // ShellExecuteW reports success by values above 32, so 32 is still an error. Code 4 has no
    // text of its own and gets the general message with its number.
    const std::pair<LaunchResult, std::string> table[] = {
        {0, "the system is out of memory or resources"},
        {2, "system text 2"}, {3, "system text 3"}, {5, "system text 5"}, {8, "system text 8"}, {11, "system text 11"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"}, {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {4, "ShellExecuteW failed with code 4"},
    };
    for (const auto& [result, message] : table) EXPECT_EQ(launch_error(result, system), message) << result;
}

TEST(UpdaterPackageKind, DecidedByTheFirstBytes) {
    auto kind = [](std::string bytes) {
        // The span only views the by-value parameter, which lives until the call returns.
        return package_kind(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    using K = PackageKind;
    // Two bytes are enough for MZ, and what follows is not examined. "!<arch>" alone marks any ar
    // archive, so the first member must also be named debian-binary, ended by a space or a slash.
    const std::pair<std::string, K> known[] = {
        {std::string("PK\x03\x04rest", 8), K::zip},
        {std::string("PK\x05\x06", 4), K::zip},
        {std::string("PK\x07\x08", 4), K::zip},
        {std::string("PK00PK\x03\x04", 8), K::zip},
        {"MZ", K::nsis},
        {"MZ not really an installer", K::nsis},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1....", K::msi},
        {"!<arch>\ndebian-binary   1734000000  0     0     100644  4         `\n2.0\n", K::deb},
        {"!<arch>\ndebian-binary/  ", K::deb},
    };
    for (const auto& [bytes, want] : known) {
        auto got = kind(bytes);
        ASSERT_TRUE(got) << bytes;
        EXPECT_EQ(*got, want) << bytes;
    }
    // Inputs shorter than a signature must be refused without reading past their end, such as the
    // first four of the eight MSI bytes. An ar archive that starts with another member is no
    // package either.
    for (std::string bad : {std::string(), std::string("M"), std::string("PK"), std::string("ZM..."),
                            std::string("!<arch>\ncontrol.tar.xz   "), std::string("\xD0\xCF\x11\xE0", 4)}) {
        auto got = kind(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().message, "invalid updater binary format");
    }
}

} // namespace
} // namespace velmora::updater
