/*
 * Turns a diagnostic line into one dated record of bounded length and appends it to a file that is
 * rotated when full. The text is cut to length, stripped by cut_addresses, freed of line breaks
 * and stamped before the mutex is taken. The lock then spans the size check, the rotation and the
 * append, so two threads cannot both claim the same free space.
 */
#include "core/diagnostic_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace velmora {
namespace {

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where an address ends in running text: white space, the quotes and
// brackets that are put around one.
std::size_t terminator_length(std::string_view rest) {
    static constexpr std::array<std::string_view, 8> kWide = {"\u201C", "\u201D", "\u2018", "\u2019",
                                                              "\u00AB", "\u00BB", "\u2039", "\u203A"};
    // front() needs a non-empty rest, which address_end ensures by testing from against the size
    // first.
    const unsigned char c = static_cast<unsigned char>(rest.front());
    if (std::isspace(c) || c < 0x20 || std::string_view("\"'<>()`").find(static_cast<char>(c)) != std::string_view::npos)
        return 1;
    for (std::string_view w : kWide)
        if (rest.starts_with(w)) return w.size();
    return 0;
}

std::size_t address_end(std::string_view line, std::size_t from) {
    while (from < line.size() && terminator_length(line.substr(from)) == 0) ++from;
    return from;
}

// Schemes whose addresses have no host: all of the address is what it says.
bool opaque_scheme(std::string scheme) {
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 6> kOpaque = {"mailto", "tel", "sms", "data", "javascript", "blob"};
    return std::find(kOpaque.begin(), kOpaque.end(), scheme) != kOpaque.end();
}

} // namespace

std::string cut_addresses(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        const bool starts_word = i == 0 || !is_scheme_char(line[i - 1]);
        if (!starts_word || !std::isalpha(static_cast<unsigned char>(line[i]))) {
            out += line[i++];
            continue;
        }
        std::size_t colon = i;
        while (colon < line.size() && is_scheme_char(line[colon])) ++colon;
        if (colon >= line.size() || line[colon] != ':') {
            out.append(line.substr(i, colon - i));
            i = colon;
            continue;
        }
        const std::string_view scheme = line.substr(i, colon - i);
        const std::size_t end = address_end(line, colon + 1);
        if (line.substr(colon + 1).starts_with("//")) {
            // scheme://[user[:password]@]host[:port] and nothing after.
            const std::size_t authority = colon + 3;
            std::size_t host_end = authority;
            if (host_end < end && line[host_end] == '[') {
                const std::size_t close = line.find(']', host_end);
                host_end = close == std::string_view::npos || close > end ? end : close;
            }
            host_end = std::min(end, line.find_first_of("/?#\\", host_end));
            std::string_view host = line.substr(authority, host_end - authority);
            // The last @ counts, since a password may itself hold one.
            if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
            out.append(scheme).append("://").append(host);
            // The terminator stays in the text: the loop copies it next, so a closing quote
            // survives.
            i = end;
        } else if (opaque_scheme(std::string(scheme)) && end > colon + 1) {
            out.append(scheme).append(":");
            i = end;
        } else {
            // Only the prefix is copied, so an address behind it is still found: "note:tel:55"
            // becomes "note:tel:".
            out.append(line.substr(i, colon + 1 - i));
            i = colon + 1;
        }
    }
    return out;
}

std::string log_time_stamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970: one millisecond before the epoch falls on
    // the previous day at 23:59:59.999, where truncation would give negative parts.
    const auto ms = floor<milliseconds>(at);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

// A null file makes write do nothing. The clock must not be empty, as calling an empty
// std::function throws.
DiagnosticLog::DiagnosticLog(std::unique_ptr<DiagnosticLogFile> file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {}

void DiagnosticLog::write(std::string_view line) {
    if (!file_) return;
    std::string record = cut_addresses(line.substr(0, kMaxLineBytes));
    // One record per line of the file, whatever the text held.
    std::replace_if(record.begin(), record.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    record = log_time_stamp(clock_()) + " " + record + "\n";

    std::lock_guard lock(mutex_);
    auto size = file_->size();
    if (!size) return;
    // An empty file takes a record without rotation. Otherwise a record may fill the file exactly:
    // at 1,048,000 bytes, 576 more fit and 577 rotate it first.
    if (*size > 0 && *size + record.size() > kMaxFileBytes) {
        // Without the turn-over the file would grow past its bound.
        if (!file_->rotate()) return;
    }
    (void)file_->append(record);
}

} // namespace velmora
