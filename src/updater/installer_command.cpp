/*
 * Builds the program and parameter string that start a Windows installer, and words the failure
 * when the start does not work. nsis_command and msi_command collect switches in a list and join
 * them with spaces, so whatever needs quoting must be quoted before it enters the list. Each uses
 * its own escaping, since an NSIS argument is unquoted once, while an MSI argument first passes
 * through a quoted property value. command_line_units measures a finished command.
 */
#include "updater/installer_command.hpp"

#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

// A path as UTF-8 (path::string() would give the ANSI code page on Windows).
std::string utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path from UTF-8 text (on Windows a path made from a std::string reads
// it in another code page).
std::filesystem::path from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

} // namespace

std::string nsis_escape(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    // Backslashes are counted and held back until the next character shows whether they must be
    // doubled. They are literal unless a double quote follows: a\b stays a\b, while a\"b becomes
    // a\\\"b.
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (quote) {
        // The closing quote comes next, so pending backslashes are doubled. Otherwise the last one
        // would escape that quote, and "C:\my dir\" would run on into the next argument.
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

std::string msi_escape(std::string_view argument) {
    if (argument.empty()) return "\"\"\"\"";
    if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
    std::string escaped;
    for (char c : argument) {
        // One quote becomes four: the quoted property value halves them to two, and two inside a
        // quoted argument are read as one.
        if (c == '"')
            escaped += "\"\"\"\"";
        else
            escaped += c;
    }
    // Only the value is quoted here, so the name stays in front: -name=a b becomes -name=""a b"".
    // An argument with a dash but no '=' is wrapped whole below.
    if (escaped.starts_with('-')) {
        if (auto eq = escaped.find('='); eq != std::string::npos)
            return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + escaped + "\"\"";
}

InstallerCommand nsis_command(const std::filesystem::path& installer, const WindowsInstallerSettings& settings,
                              const std::vector<std::string>& arguments, std::uint32_t process_id) {
    std::vector<std::string> p;
    if (settings.install_mode == InstallMode::quiet) p.push_back("/S");
    if (settings.install_mode == InstallMode::passive) p.push_back("/P");
    p.push_back("/UPDATE");
    // The installer waits for this process to end rather than for a while:
    // a shell slow to end would otherwise find its update given up.
    p.push_back("/PID=" + std::to_string(process_id));
    // The shell is always started again after an update.
    if (settings.install_mode != InstallMode::basic_ui) p.push_back("/R");
    p.push_back("/ARGS");
    for (const auto& a : arguments) p.push_back(nsis_escape(a));
    // These settings go in as written, unlike the shell's arguments, so an entry containing a
    // space must bring its own quotes.
    p.insert(p.end(), settings.installer_args.begin(), settings.installer_args.end());
    return {installer, join(p)};
}

std::size_t command_line_units(const InstallerCommand& command) {
    std::size_t units = 0;
    // UTF-8 to UTF-16: one unit per sequence, two for a four-byte one.
    for (char c : utf8(command.program) + "\"\" " + command.parameters) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped. "é" has two bytes and counts one unit; an
        // emoji of four bytes counts one here and one more below for its surrogate pair.
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

InstallerCommand msi_command(const std::filesystem::path& package, const WindowsInstallerSettings& settings,
                             const std::vector<std::string>& arguments,
                             const std::optional<std::string>& system_root) {
    std::vector<std::string> p{"/i", "\"" + utf8(package) + "\""};
    switch (settings.install_mode) {
    case InstallMode::basic_ui: p.push_back("/qb+"); break;
    case InstallMode::quiet: p.push_back("/quiet"); break;
    case InstallMode::passive: p.push_back("/passive"); break;
    }
    p.push_back("/promptrestart");
    p.insert(p.end(), settings.installer_args.begin(), settings.installer_args.end());
    p.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const auto& a : arguments) escaped.push_back(msi_escape(a));
    // The escaped arguments are joined inside one pair of plain quotes, which is why msi_escape
    // writes inner quotes doubled: a single one would end the property value early.
    p.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    std::filesystem::path program =
        system_root ? from_utf8(*system_root + "\\System32\\msiexec.exe") : "msiexec.exe";
    return {program, join(p)};
}

std::string launch_error(LaunchResult result, const std::function<std::string(int)>& system_message) {
    switch (result) {
    case 0: return std::string(kShellOutOfResources);
    // These results have the same numbers as the Windows error codes (2 is file not found, 5 is
    // access denied), so the system can word them. The other listed ones have meanings specific to
    // ShellExecuteW.
    case 2: case 3: case 5: case 8: case 11: return system_message(static_cast<int>(result));
    case 26: return std::string(kShellSharingViolation);
    case 27: case 31: return std::string(kShellNoAssociation);
    case 28: case 29: case 30: return std::string(kShellDdeFailed);
    case 32: return std::string(kShellDllNotFound);
    default: return std::string(kShellFailedWithCode) + std::to_string(result);
    }
}

} // namespace velmora::updater
