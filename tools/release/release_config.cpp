/*
 * Checks the inputs of a release and derives the configuration it is built from. derive_config
 * compares version and key with the existing configuration, edits a copy, and passes the result
 * through the updater's own settings reader before returning it. check_base_url and read_notes
 * stand apart from it and clean up the address and the notes text. Nothing is written to disk
 * here; problems come back as failed results with a message.
 */
#include "release_config.hpp"

#include <fstream>
#include <sstream>

#include "core/utf8.hpp"
#include "text_encoding.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/settings.hpp"

namespace velmora::release {
namespace {

using nlohmann::ordered_json;

// The key that `pubkey` holds, when it holds one.
std::optional<updater::MinisignPublicKey> configured_key(const std::string& pubkey) {
    // Two layers to undo: the setting is base64 around the text of a public-key file. Failure in
    // either gives nullopt, which derive_config treats like a different key.
    auto text = updater::decode_base64(pubkey, "updater.pubkey");
    if (!text) return std::nullopt;
    auto key = updater::read_public_key(*text);
    return key ? std::optional(*key) : std::nullopt;
}

// True for empty text as well, since find_first_not_of then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

} // namespace

Result<ordered_json> derive_config(const ordered_json& app_config, std::string_view version,
                                   std::string_view public_key_file) {
    auto released = updater::parse_semver(version);
    if (!released)
        return fail("VERSION \"" + std::string(version) +
                    "\" is not a semantic version: write it as MAJOR.MINOR.PATCH with an optional -pre-release "
                    "and +build, without a leading \"v\", for example 1.4.0 (" + released.error().message + ")");

    if (!app_config.is_object() || !app_config.contains("version") || !app_config["version"].is_string())
        return fail("app.config.json has no \"version\" text");
    const std::string configured_text = app_config["version"].get<std::string>();
    auto configured = updater::parse_semver(configured_text);
    if (!configured)
        return fail("app.config.json's version is not a semantic version: " + configured.error().message);
    // Strictly greater: with 1.4.0 configured, 1.4.0 is refused and 1.4.1 passes.
    if (!(*released > *configured))
        return fail("VERSION " + std::string(version) + " is not greater than the configuration's version " +
                    configured_text +
                    " (app.config.json): shells of that version would not be offered it; give a greater version");

    auto key = updater::read_public_key(public_key_file);
    if (!key) return fail("the release's public key: " + key.error().message);

    if (!app_config.contains("updater") || !app_config["updater"].is_object())
        return fail("app.config.json has no \"updater\" section");
    // Edits go to a copy, so the caller's app_config stays unchanged.
    ordered_json derived = app_config;
    ordered_json& updater_section = derived["updater"];
    // A missing, non-text or blank pubkey counts as not configured yet and is simply filled in
    // below. Other text must already name the release's key.
    if (updater_section.contains("pubkey") && updater_section["pubkey"].is_string()) {
        const std::string current = updater_section["pubkey"].get<std::string>();
        if (!blank(current)) {
            auto trusted = configured_key(current);
            // Both the id and the key bytes must match, because the id is only a label and equal
            // ids do not prove equal keys.
            if (!trusted || trusted->key_id != key->key_id || trusted->key != key->key)
                return fail("app.config.json's updater.pubkey is another key" +
                            (trusted ? " (" + updater::key_id_text(trusted->key_id) + ")" : std::string()) +
                            " than the release's public key (" + updater::key_id_text(key->key_id) +
                            "): the shells built with it would refuse this release; sign with the secret key of "
                            "the configured public key, or put the release's public key in the configuration");
        }
    }
    // "version" is known to exist, so this overwrites it in place. Adding a new member to an
    // ordered_json object could move its members and leave updater_section dangling.
    derived["version"] = std::string(version);
    updater_section["pubkey"] = base64(public_key_file);

    // Read only after pubkey is set, so the settings are judged with the key the release will
    // carry.
    auto settings = updater::read_settings_text(updater_section.dump());
    if (!settings) return fail("app.config.json: " + settings.error().message);
    if (settings->endpoints.empty())
        return fail("app.config.json's updater section has no endpoint: no shell would ever ask for this release");
    return derived;
}

Result<std::string> check_base_url(std::string_view base_url, const UrlParser& parser) {
    // Drops every closing '/', not just one, since callers add their own before a file name.
    // Messages still quote the address as it was given.
    std::string url(base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    const std::string shown = "BASE_URL \"" + std::string(base_url) + "\"";
    auto parsed = parser.parse(url);
    if (!parsed) return fail(shown + " is not an absolute address: " + parsed.error().message);
    if (parsed->scheme != "https")
        return fail(shown + " is not an https address: the shells download updates over https only");
    if (!parsed->host) return fail(shown + " has no host");
    // A file name is appended to the end of the address, so after a query or fragment it would
    // become part of that instead of the path.
    if (parsed->query || parsed->fragment)
        return fail(shown + " has a query or fragment: give the folder the files are published in");
    return url;
}

// No file is a success with empty notes, while a named file that cannot be opened is a failure.
Result<std::string> read_notes(const std::optional<std::string>& file) {
    if (!file) return std::string();
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail("NOTES: cannot read " + *file);
    std::stringstream text;
    text << in.rdbuf();
    std::string notes = text.str();
    // The JSON library throws by default when it serialises a string that is not UTF-8, so such
    // notes are stopped here.
    if (!is_valid_utf8(notes)) return fail("NOTES: " + *file + " is not UTF-8 text");
    // CRLF is tested first, or its '\r' would be left behind. Only one break goes: two closing
    // '\n' leave one.
    if (notes.ends_with("\r\n"))
        notes.resize(notes.size() - 2);
    else if (notes.ends_with('\n'))
        notes.pop_back();
    return notes;
}

} // namespace velmora::release
