/*
 * Reads both kinds of list the same way: tokens() cuts the text into entries, and each entry is
 * stripped of its scheme and port parts as needed. proxies_for() keeps the list's order, since it
 * is an order of preference, while bypassed() stops at the first entry that matches. The entries
 * are views into the caller's text, and only the proxies returned are copies.
 */
#include "platform/proxy_list.hpp"

#include <algorithm>

namespace velmora {
namespace {

constexpr std::string_view kDirect = "DIRECT";
constexpr std::string_view kLocal = "<local>";
constexpr std::string_view kUsualPort = "80";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The views point into `list`, whose text must outlive them. Separators in a row or at either end
// give no empty entries: "a;; b" cut at ";" and space gives "a" and "b".
std::vector<std::string_view> tokens(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        list.remove_prefix(start);
        const std::size_t end = std::min(list.find_first_of(separators), list.size());
        out.push_back(list.substr(0, end));
        list.remove_prefix(end);
    }
    return out;
}

// Takes "<scheme>://" off the front of `text`, if it is there.
std::string_view take_scheme(std::string_view& text) {
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) return {};
    const std::string_view scheme = text.substr(0, mark);
    text.remove_prefix(mark + 3);
    return scheme;
}

// Where the port begins in "host:port" or "[v6]:port"; npos without one.
std::size_t port_colon(std::string_view hostport) {
    const std::size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return colon;
    // A colon inside the brackets belongs to the address: "[::1]" has no port, while in
    // "[::1]:8080" the last colon comes after the bracket.
    const std::size_t bracket = hostport.rfind(']');
    if (bracket != std::string_view::npos && bracket > colon) return std::string_view::npos;
    if (bracket == std::string_view::npos && hostport.find(':') != colon) return std::string_view::npos;  // bare IPv6
    return colon;
}

// "*" is any run of characters, case does not count.
bool glob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // The last star takes one character more and matching restarts behind it: "*ab" on
            // "aab" fails at the second "a", sets `resume` to 1 and then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

} // namespace

std::vector<std::string> proxies_for(std::string_view list, std::string_view scheme) {
    std::vector<std::string> out;
    for (std::string_view entry : tokens(list, "; \t\r\n")) {
        if (same(entry, kDirect)) {
            out.emplace_back();
            continue;
        }
        if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
            // For "https", the list "http=a:8080;https=b" skips its first entry and gives "b:80".
            if (!same(entry.substr(0, equals), scheme)) continue;
            entry.remove_prefix(equals + 1);
        }
        take_scheme(entry);
        while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
        if (entry.empty()) continue;
        std::string proxy(entry);
        if (port_colon(entry) == std::string_view::npos) {
            proxy += ':';
            proxy += kUsualPort;
        }
        out.push_back(std::move(proxy));
    }
    return out;
}

bool bypassed(std::string_view bypass_list, std::string_view scheme, std::string_view host, int port) {
    for (std::string_view entry : tokens(bypass_list, ";, \t\r\n")) {
        if (same(entry, kLocal)) {
            // An IPv6 address has no dot either, so the colon test keeps it from passing as a
            // local name.
            if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
            continue;
        }
        const std::string_view entry_scheme = take_scheme(entry);
        if (!entry_scheme.empty() && !same(entry_scheme, scheme)) continue;
        if (const std::size_t colon = port_colon(entry); colon != std::string_view::npos) {
            // Compared as text: "*.lan:8080" counts for port 8080 alone and is then cut to "*.lan"
            // for glob().
            if (entry.substr(colon + 1) != std::to_string(port)) continue;
            entry = entry.substr(0, colon);
        }
        if (glob(entry, host)) return true;
    }
    return false;
}

} // namespace velmora
