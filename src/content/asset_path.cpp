/*
 * Turns a request address into the bytes of a table entry in stages: request_path isolates the
 * path, asset_name decodes it into a name, and asset_key normalises a name into a table key.
 * resolve_asset runs the last two stages on a path and tries up to four keys in a fixed order,
 * stopping at the first that yields bytes. The name stays the same through all attempts; only the
 * key changes.
 */
#include "content/asset_path.hpp"

#include <optional>
#include <string_view>

#include "content/text_decoding.hpp"
#include "core/diagnostics.hpp"

namespace velmora {
namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme:", or 0 when the address has none.
std::size_t scheme_length(std::string_view uri) {
    if (uri.empty() || !((uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z')))
        return 0;
    std::size_t i = 1;
    while (i < uri.size() && is_scheme_char(uri[i])) ++i;
    return i < uri.size() && uri[i] == ':' ? i + 1 : 0;
}

// Each "{}" stands for the name asked for.
constexpr std::string_view fallback_to_html = "Asset `{}` not found; fallback to {}.html";
constexpr std::string_view fallback_to_folder_index =
    "Asset `{}` not found; fallback to {}/index.html";
constexpr std::string_view fallback_to_start_page = "Asset `{}` not found; fallback to index.html";
constexpr std::string_view asset_not_found = "asset not found: {}";

// One pass over the pattern, so braces inside the name are never expanded.
std::string with_name(std::string_view pattern, std::string_view name) {
    std::string out;
    // Room for two insertions, the most any of the patterns above has.
    out.reserve(pattern.size() + 2 * name.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 2) == "{}") {
            out += name;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace

std::string_view request_path(std::string_view uri) {
    std::string_view rest = uri.substr(scheme_length(uri));
    if (rest.starts_with("//")) {
        // The search starts at 2 to skip the "//" itself. In "//app/start.js?v=2" it stops at the
        // '/' after "app"; with no such character the address is all authority and the path is
        // empty.
        std::size_t end = rest.find_first_of("/?#", 2);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return rest.substr(0, rest.find_first_of("?#"));
}

std::string asset_name(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    // Percent-decoding comes before the UTF-8 repair, since escapes may spell out single bytes of
    // a longer character. The trailing '/' is already gone by now, so an escaped one at the end
    // stays in the name.
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::string asset_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 1);
    std::size_t start = 0;
    // "<=" lets the last segment through, even an empty one after a trailing separator; start then
    // becomes size + 1 and ends the loop. "a//./b" becomes "/a/b".
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view segment = name.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
    std::string name = asset_name(path);
    // Copies the name into the result, because the later attempts and the log texts still need it.
    auto attempt = [&](std::string key) -> std::optional<ResolvedAsset> {
        if (auto bytes = lookup_asset(table, key))
            return ResolvedAsset{name, std::move(key), std::move(*bytes)};
        return std::nullopt;
    };

    // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
    if (auto found = attempt(asset_key(name))) return std::move(*found);
    log_record(LogLevel::Debug, with_name(fallback_to_html, name));
    if (auto found = attempt(asset_key(name + ".html"))) return std::move(*found);
    log_record(LogLevel::Debug, with_name(fallback_to_folder_index, name));
    if (auto found = attempt(asset_key(name + "/index.html"))) return std::move(*found);
    log_record(LogLevel::Debug, with_name(fallback_to_start_page, name));
    if (auto found = attempt("/index.html")) return std::move(*found);

    std::string error = with_name(asset_not_found, name);
    log_record(LogLevel::Error, error);
    return fail(std::move(error));
}

} // namespace velmora
