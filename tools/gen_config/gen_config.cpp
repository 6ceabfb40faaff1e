// Build-time program: reads the application configuration (JSON), checks
// every item's presence and type, and writes a C++ source that defines
// velmora::app_config(). A broken file fails the build with a message that
// names the item, and so does a policy that would block the start page's
// probe of the production origin.
//
// usage: gen_config <app.config.json> <out.cpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ascii_lower.hpp"
#include "common/cpp_literal.hpp"
#include "common/write_generated.hpp"
#include "updater/settings.hpp"

namespace {

using nlohmann::json;

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string type_name(const json& v) {
    return v.type_name();
}

const json& need(const json& obj, const std::string& where, const std::string& key) {
    if (!obj.is_object()) throw ConfigError(where + " must be an object");
    auto it = obj.find(key);
    if (it == obj.end()) throw ConfigError(where + "." + key + " is missing");
    return *it;
}

std::string need_string(const json& obj, const std::string& where, const std::string& key) {
    const json& v = need(obj, where, key);
    if (!v.is_string())
        throw ConfigError(where + "." + key + " must be a string, found " + type_name(v));
    return v.get<std::string>();
}

std::string need_nonempty(const json& obj, const std::string& where, const std::string& key) {
    std::string s = need_string(obj, where, key);
    if (s.empty()) throw ConfigError(where + "." + key + " must not be empty");
    return s;
}

bool opt_bool(const json& obj, const std::string& where, const std::string& key, bool def) {
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    if (!it->is_boolean())
        throw ConfigError(where + "." + key + " must be a boolean, found " + type_name(*it));
    return it->get<bool>();
}

int need_size(const json& obj, const std::string& where, const std::string& key) {
    const json& v = need(obj, where, key);
    if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 100000)
        throw ConfigError(where + "." + key + " must be a positive whole number of pixels");
    return v.get<int>();
}

int opt_size(const json& obj, const std::string& where, const std::string& key) {
    if (!obj.contains(key)) return 0;
    return need_size(obj, where, key);
}

// A host name as the web's URL parser leaves it: lower-case ASCII letters,
// digits, '-' and '.', no scheme, port or path. The pop-up rules compare
// hosts byte for byte with the parser's output, so a host written any other
// way ("Accounts.Google.com", "https://appleid.apple.com") would never match.
std::string need_host(const json& obj, const std::string& where, const std::string& key) {
    std::string s = need_nonempty(obj, where, key);
    bool ok = s.front() != '.' && s.back() != '.' &&
              std::all_of(s.begin(), s.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
              });
    if (!ok) throw ConfigError(where + "." + key + " must be a lower-case host name, found \"" + s + "\"");
    return s;
}

std::string lit(std::string_view s) { return velmora::tools::cpp_string_literal(s); }

std::string b(bool v) { return v ? "true" : "false"; }

bool is_colour(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

using velmora::tools::ascii_lower;

// The sources of the policy's directive `name`, or nothing when the policy
// has no such directive (the first one counts, as in browsers).
std::optional<std::vector<std::string>> directive_sources(const std::string& csp, const std::string& name) {
    std::istringstream directives(csp);
    std::string directive;
    while (std::getline(directives, directive, ';')) {
        std::istringstream tokens(directive);
        std::string first;
        if (!(tokens >> first) || ascii_lower(first) != name) continue;
        std::vector<std::string> sources;
        for (std::string t; tokens >> t;) sources.push_back(ascii_lower(t));
        return sources;
    }
    return std::nullopt;
}

// Whether a source of the policy admits the https `origin` (no path, default
// or explicit port): "*", "https:", the origin itself, or a "*." host
// wildcard that covers its host.
bool source_allows(const std::string& source, const std::string& origin) {
    if (source == "*" || source == "https:" || source == origin || source == origin + "/") return true;
    const std::string wildcard = "https://*.";
    if (source.rfind(wildcard, 0) != 0) return false;
    std::string suffix = source.substr(wildcard.size());
    if (!suffix.empty() && suffix.back() == '/') suffix.pop_back();
    const std::string host = origin.substr(std::string("https://").size());
    return host.size() > suffix.size() + 1 && host.ends_with("." + suffix);
}

// The start page's probe of the production origin is a fetch: the policy's
// connect-src (or, without one, default-src) must let it through, or every
// start would read as offline.
void check_policy_allows_origin(const std::string& csp, const std::string& origin) {
    auto sources = directive_sources(csp, "connect-src");
    const char* directive = "connect-src";
    if (!sources) {
        sources = directive_sources(csp, "default-src");
        directive = "default-src";
    }
    const std::string o = ascii_lower(origin);
    if (sources && std::any_of(sources->begin(), sources->end(),
                               [&](const std::string& s) { return source_allows(s, o); }))
        return;
    throw ConfigError("security.csp must allow production.origin " + origin + " in " + directive +
                      ": the start page's probe of it would be blocked");
}

std::string generate(const json& root) {
    if (!root.is_object()) throw ConfigError("the configuration must be a JSON object");
    std::ostringstream o;
    o << "// Generated by tools/gen_config from the application configuration. Do not edit.\n"
      << "#include \"config/app_config.hpp\"\n\n"
      << "namespace velmora {\n\n"
      << "const AppConfig& app_config() {\n"
      << "    static const AppConfig config = [] {\n"
      << "        AppConfig c;\n";
    o << "        c.identifier = " << lit(need_nonempty(root, "config", "identifier")) << ";\n";
    o << "        c.product_name = " << lit(need_nonempty(root, "config", "productName")) << ";\n";
    o << "        c.version = " << lit(need_nonempty(root, "config", "version")) << ";\n";
    o << "        c.description = " << lit(need_string(root, "config", "description")) << ";\n";
    o << "        c.package_name = " << lit(need_string(root, "config", "packageName")) << ";\n";
    o << "        c.publisher = " << lit(need_string(root, "config", "publisher")) << ";\n";

    const json& prod = need(root, "config", "production");
    std::string origin = need_nonempty(prod, "production", "origin");
    if (origin.rfind("https://", 0) != 0 || origin.back() == '/')
        throw ConfigError("production.origin must be an https origin without a trailing slash");
    o << "        c.production.origin = " << lit(origin) << ";\n";
    o << "        c.production.domain = " << lit(need_host(prod, "production", "domain")) << ";\n";

    // The two sign-in hosts whose pop-ups stay in the shell.
    const json& sign_in = need(root, "config", "signInHosts");
    o << "        c.sign_in_hosts.google = " << lit(need_host(sign_in, "signInHosts", "google")) << ";\n";
    o << "        c.sign_in_hosts.apple = " << lit(need_host(sign_in, "signInHosts", "apple")) << ";\n";

    const json& windows = need(root, "config", "windows");
    if (!windows.is_array()) throw ConfigError("config.windows must be an array");
    for (size_t i = 0; i < windows.size(); ++i) {
        const json& w = windows[i];
        std::string where = "windows[" + std::to_string(i) + "]";
        std::string colour = w.is_object() && w.contains("backgroundColor")
                                 ? need_string(w, where, "backgroundColor")
                                 : "#ffffff";
        if (!is_colour(colour))
            throw ConfigError(where + ".backgroundColor must look like #rrggbb");
        o << "        {\n            WindowDefinition w;\n";
        o << "            w.label = " << lit(need_nonempty(w, where, "label")) << ";\n";
        o << "            w.url = " << lit(need_nonempty(w, where, "url")) << ";\n";
        o << "            w.title = " << lit(need_string(w, where, "title")) << ";\n";
        o << "            w.width = " << need_size(w, where, "width") << ";\n";
        o << "            w.height = " << need_size(w, where, "height") << ";\n";
        o << "            w.min_width = " << opt_size(w, where, "minWidth") << ";\n";
        o << "            w.min_height = " << opt_size(w, where, "minHeight") << ";\n";
        o << "            w.center = " << b(opt_bool(w, where, "center", false)) << ";\n";
        o << "            w.visible = " << b(opt_bool(w, where, "visible", true)) << ";\n";
        o << "            w.resizable = " << b(opt_bool(w, where, "resizable", true)) << ";\n";
        o << "            w.maximizable = " << b(opt_bool(w, where, "maximizable", true)) << ";\n";
        o << "            w.minimizable = " << b(opt_bool(w, where, "minimizable", true)) << ";\n";
        o << "            w.closable = " << b(opt_bool(w, where, "closable", true)) << ";\n";
        o << "            w.decorations = " << b(opt_bool(w, where, "decorations", true)) << ";\n";
        o << "            w.focus = " << b(opt_bool(w, where, "focus", true)) << ";\n";
        o << "            w.fullscreen = " << b(opt_bool(w, where, "fullscreen", false)) << ";\n";
        o << "            w.maximized = " << b(opt_bool(w, where, "maximized", false)) << ";\n";
        o << "            w.always_on_top = " << b(opt_bool(w, where, "alwaysOnTop", false)) << ";\n";
        o << "            w.skip_taskbar = " << b(opt_bool(w, where, "skipTaskbar", false)) << ";\n";
        o << "            w.background_color = " << lit(colour) << ";\n";
        // "create": false means the setup hook creates it; nothing else is
        // supported, so anything else is a mistake in the file.
        if (opt_bool(w, where, "create", false))
            throw ConfigError(where + ".create must be false: the setup hook creates the window");
        o << "            c.windows.push_back(std::move(w));\n        }\n";
    }

    const json& security = need(root, "config", "security");
    const std::string csp = need_nonempty(security, "security", "csp");
    check_policy_allows_origin(csp, origin);
    o << "        c.content_security_policy = " << lit(csp) << ";\n";

    // The updater reads its section itself when it starts, with the same
    // reader: a section that reader refuses would stop every start-up, so
    // the build refuses it here.
    const json& updater = need(root, "config", "updater");
    if (auto settings = velmora::updater::read_settings(updater); !settings)
        throw ConfigError("config.updater: " + settings.error().message);
    o << "        c.updater_settings = " << lit(updater.dump()) << ";\n";

    o << "        return c;\n    }();\n    return config;\n}\n\n} // namespace velmora\n";
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_config <app.config.json> <out.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "gen_config: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string out;
    try {
        json root = json::parse(in);
        out = generate(root);
    } catch (const json::parse_error& e) {
        std::cerr << "gen_config: " << argv[1] << " is not valid JSON: " << e.what() << "\n";
        return 1;
    } catch (const ConfigError& e) {
        std::cerr << "gen_config: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return velmora::tools::write_generated("gen_config", argv[2], out) ? 0 : 1;
}
