/*
 * Builds Settings from the updater's JSON section and stops at the first problem, with an error
 * that says what is wrong. `pubkey` must be present; the other settings keep the defaults of
 * Settings when they are absent or null. The endpoints' schemes are checked last, because one of
 * the switches read before decides whether plain http is allowed. Text input goes through
 * read_settings_text, which parses it and hands over to read_settings.
 */
#include "updater/settings.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

using nlohmann::json;

// The value of `camel` or of its hyphenated twin; nothing when neither is
// there (a null counts as absent, as in a hand-edited file).
Result<const json*> lookup(const json& section, const std::string& camel, const std::string& hyphenated) {
    // There are three outcomes: an error, a null pointer for a missing setting, or a pointer into
    // `section`, valid only as long as that object is unchanged.
    const json* found = nullptr;
    for (const std::string* key : {&camel, &hyphenated}) {
        auto it = section.find(*key);
        if (it == section.end() || it->is_null()) continue;
        // Only two non-null values conflict; a null under one spelling and true under the other
        // gives true.
        if (found) return fail("updater settings: `" + camel + "` is given twice (also as `" + hyphenated + "`)");
        found = &*it;
    }
    return found;
}

Status read_bool(const json& section, const std::string& camel, const std::string& hyphenated, bool& out) {
    auto value = lookup(section, camel, hyphenated);
    if (!value) return std::unexpected(value.error());
    // `out` is left as it was, which is how a missing switch keeps its default.
    if (!*value) return {};
    if (!(*value)->is_boolean()) return fail("updater settings: `" + camel + "` must be true or false");
    out = (*value)->get<bool>();
    return {};
}

Result<std::vector<std::string>> read_strings(const json& value, const std::string& name) {
    if (!value.is_array()) return fail("updater settings: `" + name + "` must be a list of strings");
    std::vector<std::string> out;
    for (const auto& item : value) {
        // One item of another type fails the whole list; an empty list is accepted.
        if (!item.is_string()) return fail("updater settings: `" + name + "` must be a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The scheme as RFC 3986 writes it (a letter, then letters, digits, '+', '-'
// and '.'), lower-cased; nothing when the text does not begin with one.
std::optional<std::string> scheme_of(std::string_view url) {
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

Status read_windows(const json& section, WindowsInstallerSettings& out) {
    auto it = section.find("windows");
    if (it == section.end() || it->is_null()) return {};
    if (!it->is_object()) return fail("updater settings: `windows` must be an object");
    auto mode = lookup(*it, "installMode", "install-mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode) {
        const json& m = **mode;
        // Comparing a JSON number or object with a string is simply false, so values of the wrong
        // type end in the error below. The names are case-sensitive.
        if (m == "basicUi")
            out.install_mode = InstallMode::basic_ui;
        else if (m == "quiet")
            out.install_mode = InstallMode::quiet;
        else if (m == "passive")
            out.install_mode = InstallMode::passive;
        else
            return fail("updater settings: `windows.installMode` must be \"basicUi\", \"quiet\" or \"passive\"");
    }
    auto args = lookup(*it, "installerArgs", "installer-args");
    if (!args) return std::unexpected(args.error());
    if (*args) {
        auto list = read_strings(**args, "windows.installerArgs");
        if (!list) return std::unexpected(list.error());
        // A given list replaces the one in `out`, even when it is empty; a missing one leaves it
        // alone.
        out.installer_args = std::move(*list);
    }
    return {};
}

} // namespace

bool Settings::enabled() const {
    // A key of nothing but white space counts as none. read_settings accepts such a key, so
    // callers learn from this method that updates are off.
    return pubkey.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

Result<Settings> read_settings(const json& section) {
    if (!section.is_object()) return fail("updater settings must be a JSON object");
    Settings s;
    if (auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
        auto list = read_strings(*it, "endpoints");
        if (!list) return std::unexpected(list.error());
        s.endpoints = std::move(*list);
    }
    auto key = section.find("pubkey");
    // Unlike the other settings, a null here is not taken as absent: it is found and then fails
    // the string test.
    if (key == section.end()) return fail("updater settings: missing field `pubkey`");
    if (!key->is_string()) return fail("updater settings: `pubkey` must be a string");
    s.pubkey = key->get<std::string>();
    if (auto st = read_windows(section, s.windows); !st) return std::unexpected(st.error());
    struct Switch {
        const char* camel;
        const char* hyphenated;
        // The pointer to member lets one loop fill every switch. A new switch needs a row in the
        // table below and a bool in Settings.
        bool Settings::*field;
    };
    static constexpr Switch switches[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &Settings::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &Settings::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &Settings::dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", "require-signed-version", &Settings::require_signed_version},
        {"allowDowngrades", "allow-downgrades", &Settings::allow_downgrades},
    };
    for (const auto& sw : switches)
        if (auto st = read_bool(section, sw.camel, sw.hyphenated, s.*sw.field); !st) return std::unexpected(st.error());
    if (!s.dangerous_insecure_transport_protocol) {
        for (const auto& endpoint : s.endpoints) {
            // An endpoint without a scheme gives an empty optional, which differs from "https"
            // too, so it is refused like plain http.
            if (scheme_of(endpoint) != "https")
                return fail("updater settings: the endpoint \"" + endpoint + "\" does not use https. " +
                            std::string(kInsecureEndpoint));
        }
    }
    return s;
}

Result<Settings> read_settings_text(std::string_view section_json) {
    // The false turns exceptions off; a syntax error then comes back as a discarded value, which
    // has to be tested before it is used.
    json parsed = json::parse(section_json, nullptr, false);
    if (parsed.is_discarded()) return fail("updater settings are not valid JSON");
    return read_settings(parsed);
}

} // namespace velmora::updater
