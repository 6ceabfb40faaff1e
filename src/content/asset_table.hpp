// The built-in content: the start page's files, stored Brotli-compressed,
// and the content-security-policy hashes that belong to them. The built-in
// table is generated at build time by tools/embed_assets; tests build their
// own tables. Read-only once made, so any thread may read it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Which directive a hash source belongs to.
enum class HashTarget { Script, Style };

struct CspHash {
    HashTarget target;
    std::string source;  // "'sha256-<base64>'", quotes included
};

struct AssetTable {
    // Asset key ("/index.html") → Brotli-compressed bytes of the file.
    std::map<std::string, std::string, std::less<>> assets;
    // Script hashes valid for every HTML document of the table.
    std::vector<CspHash> global_hashes;
    // HTML key → hashes of that document's inline scripts and styles.
    std::map<std::string, std::vector<CspHash>, std::less<>> document_hashes;
};

// The start page compiled into this binary.
const AssetTable& builtin_assets();

// The expanded bytes stored under `key`; nothing when the key is missing or
// its bytes do not decode.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// The global hashes followed by the per-document hashes of `key`.
std::vector<CspHash> lookup_hashes(const AssetTable& table, std::string_view key);

} // namespace velmora
