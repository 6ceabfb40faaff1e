// The smaller readers of outside text: bridge arguments, asset paths,
// notification texts, the hand-over payload, semantic versions, RFC 3339
// date-times and endpoint addresses. The first byte picks the reader, the
// rest is its input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/arguments.hpp"
#include "bridge/command_set.hpp"
#include "bridge/json_input.hpp"
#include "content/asset_path.hpp"
#include "core/utf8.hpp"
#include "notify/notification_text.hpp"
#include "notify/toast.hpp"
#include "platform/linux/url_parser.hpp"
#include "single_instance/hand_over.hpp"
#include "updater/endpoint_url.hpp"
#include "updater/rfc3339.hpp"
#include "updater/semver.hpp"

#include "require.hpp"

namespace {

using namespace velmora;

using velmora::fuzzing::require;

std::size_t scalar_count(std::string_view valid_utf8) {
    std::size_t n = 0;
    for (char c : valid_utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// --- bridge arguments -------------------------------------------------------

void bridge_arguments(std::string_view text) {
    using namespace velmora::bridge;
    auto value = parse_json_input(text);
    if (value) {
        // What the parser takes is JSON as JSON.stringify writes it.
        require(!nests_deeper_than(text, kMaxJsonDepth));
        require(text.find('\0') == std::string_view::npos && is_valid_utf8(text));
        // A type error names the value of a key: at most the cut string,
        // each byte escaped, and its length.
        auto check_description = [](const nlohmann::json& v) {
            const std::string described = describe_json_value(v);
            require(is_valid_utf8(described));
            require(described.size() <= 64 + 6 * kMaxQuotedBytes);
        };
        check_description(*value);
        if (value->is_object())
            for (const auto& [key, member] : value->items()) check_description(member);
    }

    std::vector<CommandShape> shapes(kShellCommands.begin(), kShellCommands.end());
    shapes.push_back(kOpenUrlShape);
    for (const CommandShape& shape : shapes) {
        for (auto kind : {ArgumentSource::Kind::None, ArgumentSource::Kind::Json, ArgumentSource::Kind::Bytes}) {
            ArgumentSource source{kind, kind == ArgumentSource::Kind::Json && value ? &*value : nullptr};
            auto args = read_arguments(shape.name, shape.arguments, source);
            if (!args) continue;
            // Read back the way the commands read them: none of this may throw.
            for (const ArgSpec& spec : shape.arguments) {
                if (spec.type == ArgType::Boolean) {
                    (void)args->boolean(spec.key);
                } else if (spec.required) {
                    (void)args->string(spec.key);
                } else {
                    (void)args->optional_string(spec.key);
                }
            }
        }
    }
}

// --- asset paths ------------------------------------------------------------

void asset_paths(std::string_view uri) {
    const std::string_view path = request_path(uri);
    require(path.find_first_of("?#") == std::string_view::npos);
    // A part of the address (an empty path may point anywhere).
    require(path.empty() || (path.data() >= uri.data() && path.data() + path.size() <= uri.data() + uri.size()));

    const std::string name = asset_name(path);
    require(is_valid_utf8(name));
    for (std::string_view n : {std::string_view(name), uri}) {
        const std::string key = asset_key(n);
        require(key.front() == '/');
        require(key.find('\\') == std::string::npos && key.find("//") == std::string::npos);
        require(!key.ends_with("/.") && key.find("/./") == std::string::npos);
        require(asset_key(key) == key);
    }
}

// --- notification texts -----------------------------------------------------

void notification_texts(std::string_view text) {
    using namespace velmora::notify;
    // Both repairs replace each maximal ill-formed subpart with one U+FFFD.
    const std::string repaired = to_valid_utf8(text);
    require(repaired == utf8_lossy(text));
    require(is_valid_utf8(repaired));
    if (is_valid_utf8(text)) require(repaired == text);

    const std::string title = prepare_title(text);
    require(is_valid_utf8(title));
    require(scalar_count(title) <= kMaxTitleChars);
    require(repaired.find(title) != std::string::npos);
    // Uncut, the title has no white space left at either end.
    if (scalar_count(title) < kMaxTitleChars) require(title == trim_and_cut(title, kMaxTitleChars));
    if (auto body = prepare_body(text)) {
        require(!body->empty() && is_valid_utf8(*body));
        require(scalar_count(*body) <= kMaxBodyChars);
        require(body->starts_with(title));
    } else {
        require(title.empty());
    }

    // The toast document: no markup from the texts, only characters XML
    // carries, every '&' the start of a reference.
    static const std::string plain = toast_document("t", "b");
    const std::string document = toast_document(text, text);
    require(is_valid_utf8(document));
    require(document.find("\xEF\xBF\xBE") == std::string::npos && document.find("\xEF\xBF\xBF") == std::string::npos);
    require(std::count(document.begin(), document.end(), '<') == std::count(plain.begin(), plain.end(), '<'));
    for (std::size_t i = 0; i < document.size(); ++i) {
        const auto c = static_cast<unsigned char>(document[i]);
        require(c >= 0x20 || c == '\t' || c == '\n');
        if (c == '&') {
            const std::string_view rest = std::string_view(document).substr(i);
            require(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                    rest.starts_with("&quot;") || rest.starts_with("&apos;") || rest.starts_with("&#13;"));
        }
    }
}

// --- hand-over payload ------------------------------------------------------

void hand_over(std::string_view bytes) {
    using namespace velmora::single_instance;
    auto nul = decode_payload(kFormNul, bytes);
    require(nul.has_value());
    require(nul->arguments.size() == static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')));
    require(is_valid_utf8(nul->working_dir));
    for (const auto& a : nul->arguments) require(is_valid_utf8(a) && a.find('\0') == std::string::npos);
    if (is_valid_utf8(bytes)) require(encode_payload(nul->working_dir, nul->arguments) == bytes);

    auto bar = decode_payload(kFormBar, bytes);
    require(bar.has_value());
    require(bar->working_dir.find('|') == std::string::npos && bar->working_dir.find('\0') == std::string::npos);
    for (const auto& a : bar->arguments) require(a.find('|') == std::string::npos && is_valid_utf8(a));

    require(!decode_payload(kFormNul + 1, bytes).has_value());
}

// --- semantic versions ------------------------------------------------------

void semantic_versions(std::string_view text) {
    using namespace velmora::updater;
    // Two versions, one on each side of the first line feed.
    const auto lf = text.find('\n');
    const std::string_view first = text.substr(0, lf);
    const std::string_view second = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    auto a = parse_semver(first);
    auto b = parse_semver(without_leading_v(second));
    for (const auto* v : {&a, &b}) {
        if (!*v) continue;
        // The grammar has exactly one way to write each version.
        auto again = parse_semver((*v)->text());
        require(again && *again == **v && again->text() == (*v)->text());
    }
    if (a) require(a->text() == first);
    if (a && b) {
        const auto ab = *a <=> *b;
        const auto ba = *b <=> *a;
        require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
        // Only equal texts are equal versions (build metadata included).
        require((ab == 0) == (a->text() == b->text()));
    }
}

// --- RFC 3339 ---------------------------------------------------------------

void date_time(std::string_view text) {
    if (velmora::updater::check_rfc3339(text)) {
        require(text.size() >= 20);
        require(text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == 't'));
    }
}

// --- endpoint addresses -----------------------------------------------------

void endpoint(std::string_view text) {
    using namespace velmora::updater;
    static const linux_platform::GUriParser parser;
    static const SemVer version = *parse_semver("1.0.0-rc.1+build.7");
    static const BuildMark mark = BuildMark::of("linux", "x86_64", "deb");

    auto parsed = parser.parse(text);
    // GUri percent-decodes a host; the normalised form refuses one that
    // decodes to more than a host, and writes a plain name as it is, so the
    // normalised form of a plain name is its own normalised form.
    const auto plain_host = [](const std::string& host) {
        return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    };
    if (parsed && (parsed->scheme == "https" || parsed->scheme == "http") && parsed->host) {
        auto once = updater::normalized_url(*parsed);
        // A plain host is always written back; others may be refused.
        require(once.has_value() || !plain_host(*parsed->host));
        if (once) {
            if (auto reparsed = parser.parse(*once)) require(updater::normalized_url(*reparsed) == *once);
        }
    }
    if (auto url = endpoint_url(text, version, mark, parser)) {
        require(parsed.has_value());
        require(parser.parse(*url).has_value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0: bridge_arguments(text); break;
        case 1: asset_paths(text); break;
        case 2: notification_texts(text); break;
        case 3: hand_over(text); break;
        case 4: semantic_versions(text); break;
        case 5: date_time(text); break;
        case 6: endpoint(text); break;
    }
    return 0;
}
