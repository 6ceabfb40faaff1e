// The content security policy sent with built-in HTML documents: the
// configured policy, plus per-response nonces for placeholder tokens in the
// document and the build-time hashes of its scripts and styles.
// Any thread; each response works on its own copy of the directives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/asset_table.hpp"
#include "platform/random.hpp"

namespace velmora {

// Written into a built-in document where an inline <script> or <style>
// needs a nonce (nonce="..."); each occurrence is replaced by a fresh nonce
// on every response and the nonce is allowed by the matching directive.
inline constexpr std::string_view script_nonce_token = "__VELMORA_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_token = "__VELMORA_STYLE_NONCE__";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;

    bool operator==(const CspDirective&) const = default;
};

using CspDirectives = std::vector<CspDirective>;

// Splits a policy at ';' into trimmed pieces and each piece at single
// spaces: the first token names the directive, the rest are its sources in
// order. The empty piece after a final ';' is kept as a directive with no
// name, so the header keeps the configured trailing separator. A repeated
// name keeps its first occurrence only, as browsers ignore the others.
CspDirectives parse_policy(std::string_view policy);

// Each directive as its name followed by its sources, all separated by
// single spaces; directives joined by "; ", in the order held.
std::string serialise_policy(const CspDirectives& directives);

// Replaces every placeholder token in `document` by a fresh nonce from
// `random`, then, for "script-src" and "style-src" in turn, when nonces
// were made or hashes are listed for it: makes sure the directive exists,
// adds 'self' unless present, then the 'nonce-<n>' sources in document
// order, then the hash sources in order. A directive without nonces or
// hashes stays as configured.
void add_nonces_and_hashes(std::string& document, CspDirectives& directives,
                           const std::vector<CspHash>& hashes, Random& random);

} // namespace velmora
