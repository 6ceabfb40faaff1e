/*
 * Turns a program and its arguments into an autostart entry, and scans such an entry for a sign
 * that it was switched off. Writing works in two layers whose order matters: each argument is
 * quoted on its own, the pieces are joined with spaces, and the joined line is then escaped as a
 * string value. Reading goes line by line and heeds only keys in the main group.
 */
#include "autostart/desktop_entry.hpp"

namespace velmora::autostart {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Values of type "string" escape backslash and control characters; the Exec
// quoting above is applied first, this on top.
std::string escape_string_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string quote_exec_argument(std::string_view arg) {
    std::string body;
    for (char c : arg) {
        if (c == '%') body += "%%";
        else body += c;
    }
    // An empty argument is quoted as well, since bare it would vanish from the line and shift the
    // arguments after it.
    if (!arg.empty() && body.find_first_of(kReserved) == std::string::npos) return body;
    std::string out = "\"";
    for (char c : body) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string make_desktop_entry(std::string_view name, std::string_view program,
                               const std::vector<std::string>& arguments) {
    std::string exec = quote_exec_argument(program);
    for (const auto& a : arguments) exec += " " + quote_exec_argument(a);
    std::string out = "[Desktop Entry]\nType=Application\n";
    out += "Name=" + escape_string_value(name) + "\n";
    // The argument a$b leaves the quoting as "a\$b", and this step doubles the backslash, so the
    // file holds "a\\$b".
    out += "Exec=" + escape_string_value(exec) + "\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

bool desktop_entry_switched_off(std::string_view text) {
    bool in_main_group = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header ends the main group, so a Hidden=true below it does not
            // count.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    // An entry with neither key, or an empty text, counts as switched on.
    return false;
}

} // namespace velmora::autostart
