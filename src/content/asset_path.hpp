// From a request address to the asset that answers it: the path, the name
// asked for, the table key, and the fallbacks that end at the start page.
// Any thread.
#pragma once

#include <string>
#include <string_view>

#include "content/asset_table.hpp"
#include "core/error.hpp"

namespace velmora {

// The address without scheme and authority, cut at the first '?' or '#':
// "velmora://app/start.js?v=2" → "/start.js". An address without a scheme is
// taken as a path already.
std::string_view request_path(std::string_view uri);

// The name a path asks for: one trailing '/' removed, percent-decoded
// (invalid UTF-8 replaced by U+FFFD), one leading '/' removed; an empty
// result asks for "index.html".
std::string asset_name(std::string_view path);

// The table key of a name: split at '/' and '\', empty and "." segments
// dropped, ".." kept as it is (no key holds it, so it never escapes to
// another entry), joined behind a single leading '/'.
std::string asset_key(std::string_view name);

struct ResolvedAsset {
    std::string name;   // what was asked for; decides the content type
    std::string key;    // the entry that answered; decides HTML and hashes
    std::string bytes;  // expanded
};

// Looks up the name's key, then the name + ".html", the name +
// "/index.html" and "/index.html", writing each miss to the diagnostic log.
// Fails with "asset not found: <name>" when none of them expands.
Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path);

} // namespace velmora
