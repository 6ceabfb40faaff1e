// Build-time program: turns the start page's folder into a C++ source that
// defines velmora::builtin_assets(). Every file is stored Brotli-compressed
// (quality 11) under "/" + its path inside the folder; every script file adds
// the 'sha256-...' source of its bytes to the global script hashes; every HTML
// document gets its own list with the hashes of its inline <script> and
// <style> elements, so that adding one to a page keeps it working under a
// policy that carries hash sources (which makes browsers ignore
// 'unsafe-inline').
//
// The start page opens the production origin of the configuration it is
// built with: the value of its `const PRODUCTION_URL = "...";` line is
// filled in from the configuration's production.origin, so a build against
// another configuration cannot open an origin the shell does not grant.
//
// usage: embed_assets <folder> <app.config.json> <out.cpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "common/ascii_lower.hpp"
#include "common/cpp_literal.hpp"
#include "common/write_generated.hpp"

namespace {

namespace fs = std::filesystem;

struct EmbedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Target { Script, Style };

struct Hash {
    Target target;
    std::string source;  // 'sha256-<base64>'
};

struct Asset {
    std::string key;
    std::string bytes;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EmbedError("cannot read " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw EmbedError("cannot read " + path.string());
    return bytes;
}

std::string compress(const std::string& bytes, const std::string& key) {
    // The bound is at least a few bytes even for empty input.
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 16);
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               out.data()))
        throw EmbedError("cannot compress " + key);
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The policy source that allows exactly these bytes: 'sha256-' + standard
// padded Base64 of the SHA-256 digest + "'".
std::string hash_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                       sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

bool has_suffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

using velmora::tools::ascii_lower;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Inline scripts and style sheets of an HTML document, found the way the
// browser tokenises them closely enough for hand-written pages: comments
// are skipped, a <script> with a src attribute is not inline, and the text
// runs up to the matching end tag. The hash covers that text byte for byte.
std::vector<Hash> inline_hashes(const std::string& html) {
    std::vector<Hash> hashes;
    const std::string low = ascii_lower(html);
    std::size_t pos = 0;
    while ((pos = low.find('<', pos)) != std::string::npos) {
        if (low.compare(pos, 4, "<!--") == 0) {
            std::size_t end = low.find("-->", pos + 4);
            if (end == std::string::npos) break;
            pos = end + 3;
            continue;
        }
        Target target;
        std::string_view name;
        if (low.compare(pos, 7, "<script") == 0) {
            target = Target::Script;
            name = "script";
        } else if (low.compare(pos, 6, "<style") == 0) {
            target = Target::Style;
            name = "style";
        } else {
            ++pos;
            continue;
        }
        std::size_t i = pos + 1 + name.size();
        if (i < low.size() && !is_space(low[i]) && low[i] != '>' && low[i] != '/') {
            pos = i;  // a longer tag name such as <scripts>
            continue;
        }
        // Attributes up to the end of the start tag; quoted values may hold '>'.
        bool has_src = false;
        while (i < low.size() && low[i] != '>') {
            if (is_space(low[i]) || low[i] == '/') {
                ++i;
                continue;
            }
            std::size_t start = i;
            while (i < low.size() && !is_space(low[i]) && low[i] != '=' && low[i] != '>' &&
                   low[i] != '/')
                ++i;
            if (low.compare(start, i - start, "src") == 0) has_src = true;
            while (i < low.size() && is_space(low[i])) ++i;
            if (i < low.size() && low[i] == '=') {
                ++i;
                while (i < low.size() && is_space(low[i])) ++i;
                if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
                    std::size_t close = low.find(low[i], i + 1);
                    i = close == std::string::npos ? low.size() : close + 1;
                } else {
                    while (i < low.size() && !is_space(low[i]) && low[i] != '>') ++i;
                }
            }
        }
        if (i >= low.size()) break;
        std::size_t body = i + 1;
        std::size_t end = low.find("</" + std::string(name), body);
        if (end == std::string::npos) end = low.size();
        if (!(target == Target::Script && has_src) && end > body)
            hashes.push_back({target, hash_source(std::string_view(html).substr(body, end - body))});
        pos = end;
    }
    return hashes;
}

std::string literal(std::string_view s) { return velmora::tools::cpp_string_literal(s); }

std::string target_name(Target t) {
    return t == Target::Script ? "HashTarget::Script" : "HashTarget::Style";
}

std::string hash_list(const std::vector<Hash>& hashes) {
    std::string out = "std::vector<CspHash>{";
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i) out += ", ";
        out += "CspHash{" + target_name(hashes[i].target) + ", " + literal(hashes[i].source) + "}";
    }
    return out + "}";
}

std::vector<Asset> read_folder(const fs::path& folder) {
    if (!fs::is_directory(folder)) throw EmbedError(folder.string() + " is not a folder");
    std::vector<Asset> assets;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string file = it->path().filename().string();
        // Editors and tools leave hidden files beside the real ones
        // (swap files, .DS_Store); they are not part of the page.
        if (!file.empty() && file.front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string key = "/" + it->path().lexically_relative(folder).generic_string();
        assets.push_back({std::move(key), read_file(it->path())});
    }
    if (assets.empty()) throw EmbedError(folder.string() + " holds no files");
    // Directory order differs between machines; the generated source must not.
    std::sort(assets.begin(), assets.end(),
              [](const Asset& a, const Asset& b) { return a.key < b.key; });
    return assets;
}

// The production origin of the configuration file.
std::string production_origin(const fs::path& config) {
    nlohmann::json root = nlohmann::json::parse(read_file(config), nullptr, false);
    if (root.is_discarded()) throw EmbedError(config.string() + " is not valid JSON");
    const auto* origin = root.is_object() && root.contains("production") && root["production"].is_object()
                             ? &root["production"]["origin"]
                             : nullptr;
    if (!origin || !origin->is_string()) throw EmbedError(config.string() + " has no production.origin");
    return origin->get<std::string>();
}

// Writes `origin` into the start page's PRODUCTION_URL line. A folder
// without "/start.js" (a test's own page) has nothing to fill in; a start.js
// without exactly one such line fails the build rather than ship a page that
// opens some other origin.
void fill_in_production_origin(std::vector<Asset>& assets, const std::string& origin) {
    static constexpr std::string_view head = "const PRODUCTION_URL = \"";
    for (Asset& a : assets) {
        if (a.key != "/start.js") continue;
        const auto at = a.bytes.find(head);
        const auto line_end = at == std::string::npos ? at : a.bytes.find('\n', at);
        const auto end = at == std::string::npos ? at : a.bytes.find("\";", at + head.size());
        if (end == std::string::npos || end > line_end || a.bytes.find(head, at + 1) != std::string::npos)
            throw EmbedError("start.js needs exactly one line `const PRODUCTION_URL = \"...\";` "
                             "for the configuration's production origin");
        // As a JSON string it is a valid JavaScript string too.
        a.bytes.replace(at + head.size() - 1, end + 1 - (at + head.size() - 1), nlohmann::json(origin).dump());
    }
}

std::string generate(const std::vector<Asset>& assets) {
    std::ostringstream o;
    o << "// Generated by tools/embed_assets from the start page's files. Do not edit.\n"
      << "#include \"content/asset_table.hpp\"\n\n"
      << "namespace velmora {\n"
      << "namespace {\n\n";
    for (std::size_t n = 0; n < assets.size(); ++n) {
        const std::string packed = compress(assets[n].bytes, assets[n].key);
        o << "const unsigned char asset_" << n << "[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            if (i % 16 == 0) o << "\n   ";
            o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
        }
        o << "\n};\n\n";
    }
    o << "} // namespace\n\n"
      << "const AssetTable& builtin_assets() {\n"
      << "    static const AssetTable table = [] {\n"
      << "        AssetTable t;\n";
    for (std::size_t n = 0; n < assets.size(); ++n)
        o << "        t.assets.emplace(" << literal(assets[n].key)
          << ", std::string(reinterpret_cast<const char*>(asset_" << n << "), sizeof asset_" << n
          << "));\n";
    for (const Asset& a : assets) {
        const std::string name = ascii_lower(a.key);
        if (has_suffix(name, ".js") || has_suffix(name, ".mjs"))
            o << "        t.global_hashes.push_back(CspHash{HashTarget::Script, "
              << literal(hash_source(a.bytes)) << "});\n";
    }
    for (const Asset& a : assets)
        if (has_suffix(a.key, ".html"))
            o << "        t.document_hashes.emplace(" << literal(a.key) << ", "
              << hash_list(inline_hashes(a.bytes)) << ");\n";
    o << "        return t;\n"
      << "    }();\n"
      << "    return table;\n"
      << "}\n\n"
      << "} // namespace velmora\n";
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <folder> <app.config.json> <out.cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "embed_assets: libsodium cannot start\n";
        return 1;
    }
    std::string out;
    try {
        auto assets = read_folder(argv[1]);
        fill_in_production_origin(assets, production_origin(argv[2]));
        out = generate(assets);
    } catch (const EmbedError& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    return velmora::tools::write_generated("embed_assets", argv[3], out) ? 0 : 1;
}
