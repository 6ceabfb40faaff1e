/*
 * Builds the XML text of a toast and picks the identity it is raised under. prepare_toast needs
 * the executable's path first and returns that error if there is none; the path then decides the
 * identity, while title and body pass through append_escaped into a fixed template. No state is
 * kept between calls.
 */
#include "notify/toast.hpp"

#include "notify/notification_text.hpp"

namespace velmora::notify {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Character data for an element or an attribute value. XML 1.0 cannot carry
// most C0 controls (not even as character references) nor U+FFFE/U+FFFF, so
// those become U+FFFD; a carriage return is written as a reference because a
// parser would otherwise turn it into a line feed.
void append_escaped(std::string& out, std::string_view text) {
    // Repairing first lets the loop go byte by byte: in valid UTF-8 each byte of a longer sequence
    // is 0x80 or above, so none is mistaken for markup or a control.
    const std::string valid = to_valid_utf8(text);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char ch = valid[i];
        const auto b = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            case '\t':
            case '\n': out += ch; break;
            default:
                if (b < 0x20) {
                    out += kReplacement;
                } else if (b == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
                           (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
                    out += kReplacement;  // U+FFFE, U+FFFF
                    // Skips the two continuation bytes; the loop's own step passes the lead byte.
                    i += 2;
                } else {
                    out += ch;
                }
        }
    }
}

} // namespace

bool is_development_build_folder(std::string_view folder) {
    return folder.ends_with("\\target\\debug") || folder.ends_with("\\target\\release");
}

ToastIdentity toast_identity(std::string_view executable_path, std::string_view identifier) {
    // "C:\x\target\debug\a.exe" gives the folder "C:\x\target\debug" and so the PowerShell
    // identity. A path without a backslash gives an empty folder, which keeps the identifier.
    const std::size_t slash = executable_path.rfind('\\');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : executable_path.substr(0, slash);
    if (is_development_build_folder(folder)) return {false, std::string(kPowerShellAppUserModelId)};
    return {true, std::string(identifier)};
}

std::string toast_document(std::string_view title, std::optional<std::string_view> body) {
    std::string xml = R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">)";
    append_escaped(xml, title);
    xml += R"(</text><text id="2"></text><text id="3">)";
    // An absent body and an empty one give the same document.
    if (body) append_escaped(xml, *body);
    xml += R"(</text></binding></visual><audio silent="true"/></toast>)";
    return xml;
}

Result<Toast> prepare_toast(const Folders& folders, std::string_view identifier, std::string_view title,
                            std::optional<std::string_view> body) {
    auto executable = folders.executable_path();
    if (!executable) return std::unexpected(executable.error());
    const std::u8string path = executable->u8string();
    // Changes only the character type, from char8_t to char; the UTF-8 bytes stay as they are.
    const std::string path_text(path.begin(), path.end());
    return Toast{toast_identity(path_text, identifier), toast_document(title, body)};
}

} // namespace velmora::notify
