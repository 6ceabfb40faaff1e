/*
 * Parses a policy into directives, extends them for one document and writes them back as header
 * text. add_nonces_and_hashes swaps the placeholders in the document for random numbers and allows
 * the same numbers in the directives, so a document and its header match only when both come from
 * the same call. Splitting works on views into the caller's text; parse_policy copies what it
 * keeps into strings.
 */
#include "content/csp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/diagnostics.hpp"

namespace velmora {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    std::size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // A non-space character exists here, so the second search cannot fail. For " a b " the ends
    // are 1 and 3, giving length 3: "a b".
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Splits at every `separator`; adjacent separators give empty parts.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find(separator, start);
        if (end == std::string_view::npos) {
            // The rest is added even when empty, so "a;" gives "a" and "". The result therefore
            // has at least one part, which parse_policy relies on when it takes the front token.
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::string> make_nonce(Random& random) {
    std::array<std::uint8_t, 8> bytes{};
    // On failure no nonce is made; going on with the zeroed bytes would give a predictable one.
    if (auto filled = random.fill(bytes); !filled) {
        log_record(LogLevel::Error, "could not make a nonce: " + filled.error().message);
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // The first byte ends up highest: six zero bytes followed by 1 and 2 give 258. Eight bytes
    // fill the 64 bits exactly.
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return std::to_string(value);
}

// Replaces each occurrence of `token` by its own nonce and returns the
// nonces in document order. When the random source fails, the remaining
// occurrences stay as they are: no nonce is allowed for them, so the
// elements they mark do not run.
std::vector<std::string> replace_tokens(std::string& document, std::string_view token,
                                        Random& random) {
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    while ((pos = document.find(token, pos)) != std::string::npos) {
        std::optional<std::string> nonce = make_nonce(random);
        if (!nonce) break;
        document.replace(pos, token.size(), *nonce);
        // Moves past the inserted nonce, whose length differs from the token's, so the search
        // resumes at untouched text.
        pos += nonce->size();
        nonces.push_back(std::move(*nonce));
    }
    return nonces;
}

// The reference points into the vector and holds only until the next insertion.
CspDirective& find_or_add(CspDirectives& directives, std::string_view name) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const CspDirective& d) { return d.name == name; });
    if (it != directives.end()) return *it;
    // In front of the configured trailing empty entry, so that the header
    // still ends the way the configured policy does.
    auto at = directives.end();
    // With "default-src 'self';" a new script-src lands between default-src and the unnamed entry.
    if (!directives.empty() && directives.back().name.empty()) --at;
    return *directives.insert(at, CspDirective{std::string(name), {}});
}

void extend(CspDirectives& directives, std::string_view name,
            const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
    // Without this return, a document with no nonces or hashes would gain a directive holding just
    // 'self', which browsers would apply instead of default-src.
    if (nonces.empty() && hashes.empty()) return;
    CspDirective& d = find_or_add(directives, name);
    if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
        d.sources.emplace_back("'self'");
    for (const std::string& n : nonces) d.sources.push_back("'nonce-" + n + "'");
    d.sources.insert(d.sources.end(), hashes.begin(), hashes.end());
}

} // namespace

CspDirectives parse_policy(std::string_view policy) {
    CspDirectives directives;
    for (std::string_view piece : split(policy, ';')) {
        // Two spaces in a row give an empty source, which serialise_policy writes back as the same
        // two spaces.
        std::vector<std::string_view> tokens = split(trim(piece), ' ');
        CspDirective d{std::string(tokens.front()), {}};
        if (std::any_of(directives.begin(), directives.end(),
                        [&](const CspDirective& e) { return e.name == d.name; }))
            continue;
        for (std::size_t i = 1; i < tokens.size(); ++i) d.sources.emplace_back(tokens[i]);
        directives.push_back(std::move(d));
    }
    return directives;
}

std::string serialise_policy(const CspDirectives& directives) {
    std::string out;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        // An unnamed last entry adds nothing after its separator, so "a b;" is written back as "a
        // b; ".
        if (i) out += "; ";
        out += directives[i].name;
        for (const std::string& source : directives[i].sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

void add_nonces_and_hashes(std::string& document, CspDirectives& directives,
                           const std::vector<CspHash>& hashes, Random& random) {
    std::vector<std::string> script_hashes;
    std::vector<std::string> style_hashes;
    // The order within each target is kept, so global hashes stay ahead of the document's own.
    for (const CspHash& h : hashes)
        (h.target == HashTarget::Script ? script_hashes : style_hashes).push_back(h.source);

    std::vector<std::string> script_nonces = replace_tokens(document, script_nonce_token, random);
    // Hashes are added even when the random source failed and the nonce list is empty.
    extend(directives, "script-src", script_nonces, script_hashes);
    std::vector<std::string> style_nonces = replace_tokens(document, style_nonce_token, random);
    extend(directives, "style-src", style_nonces, style_hashes);
}

} // namespace velmora
