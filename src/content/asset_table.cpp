/*
 * Looks up assets and policy hashes by key in a table it is handed, returning copies so that the
 * table stays unchanged.
 */
#include "content/asset_table.hpp"

#include "content/brotli.hpp"

namespace velmora {

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
    // The map's std::less<> lets a string_view be compared directly, without building a
    // std::string.
    auto it = table.assets.find(key);
    if (it == table.assets.end()) return std::nullopt;
    return expand_brotli(it->second);
}

std::vector<CspHash> lookup_hashes(const AssetTable& table, std::string_view key) {
    std::vector<CspHash> hashes = table.global_hashes;
    if (auto it = table.document_hashes.find(key); it != table.document_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

} // namespace velmora
