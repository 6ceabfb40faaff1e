#include "recovery/failed_load.hpp"

#include <cstddef>

namespace velmora::recovery {
namespace {

constexpr std::string_view kDowntimePath = "/downtime";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The path of `url` when it is an address of `origin` (the origin followed
// by nothing, a path, a query or a fragment); nothing otherwise. Anything
// else after the origin's text (".evil.example", ":8443", "@host") makes
// another origin.
bool path_on_origin(std::string_view url, std::string_view origin, std::string_view& path) {
    if (origin.empty() || url.size() < origin.size() || !same_ascii_text(url.substr(0, origin.size()), origin))
        return false;
    std::string_view rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return false;
    path = rest.substr(0, rest.find_first_of("?#"));
    return true;
}

bool is_downtime(std::string_view path) {
    return path == kDowntimePath ||
           (path.size() > kDowntimePath.size() && path.substr(0, kDowntimePath.size()) == kDowntimePath &&
            path[kDowntimePath.size()] == '/');
}

} // namespace

bool is_network_failure(LoadError error) {
    switch (error) {
    case LoadError::NoConnection:
    case LoadError::NameNotResolved:
    case LoadError::ConnectionReset:
    case LoadError::TimedOut:
    case LoadError::Tls:
        return true;
    case LoadError::Cancelled:
    case LoadError::Other:
        break;
    }
    return false;
}

bool shows_offline_start_page(const FailedLoad& load, std::string_view production_origin) {
    if (!load.top_level || !load.main_window || !is_network_failure(load.error)) return false;
    std::string_view path;
    if (!path_on_origin(load.url, production_origin, path)) return false;
    return !is_downtime(path);
}

} // namespace velmora::recovery
