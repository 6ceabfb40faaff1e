/*
 * Checks an update manifest's JSON and turns it into a Manifest, stopping at the first error.
 * read_manifest reads the version first, then the optional notes and date, then the packages,
 * either per platform or as one top-level package. A returned manifest therefore has exactly one
 * of platforms and single set. The helpers add the place of the fault to their messages, so an
 * error inside a platform entry names that platform.
 */
#include "updater/manifest.hpp"

#include "updater/rfc3339.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

using nlohmann::json;

// A field as the manifest gives it: absent and null both mean "not set".
const json* field(const json& object, const char* name) {
    auto it = object.find(name);
    return (it == object.end() || it->is_null()) ? nullptr : &*it;
}

// Has three outcomes: an error for a wrong type, an empty optional for a field that is not set, or
// the string. Callers therefore test twice, first the result and then the optional in it, and
// decide themselves whether absence is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* name, const std::string& where) {
    const json* value = field(object, name);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string())
        return fail("invalid type for `" + std::string(name) + "`" + where + ": expected a string, found " +
                    value->type_name());
    return std::optional<std::string>(value->get<std::string>());
}

// Parsing serves only as a check. The address is passed on exactly as the manifest spells it, not
// in a normalised form.
Result<std::string> package_url(const std::string& text, const std::string& where, const UrlParser& parser) {
    auto parsed = parser.parse(text);
    if (!parsed) return fail("invalid value for `url`" + where + ": " + parsed.error().message);
    return text;
}

Result<PackageEntry> read_entry(const json& entry, const std::string& key, const UrlParser& parser) {
    const std::string where = " of platform \"" + key + "\"";
    if (!entry.is_object())
        return fail("invalid type for platform \"" + key + "\": expected an object, found " + entry.type_name());
    auto url = optional_string(entry, "url", where);
    if (!url) return std::unexpected(url.error());
    if (!*url) return fail("missing field `url`" + where);
    auto signature = optional_string(entry, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return fail("missing field `signature`" + where);
    auto checked = package_url(**url, where, parser);
    if (!checked) return std::unexpected(checked.error());
    return PackageEntry{std::move(**url), std::move(**signature)};
}

Result<SemVer> read_version(const json& manifest) {
    const json* version = field(manifest, "version");
    const json* name = field(manifest, "name");
    // Null counts as not set, so {"version": null, "name": "1.2.0"} is accepted, while two real
    // values are refused even when they are equal.
    if (version && name) return fail("duplicate field `version` (also given as `name`)");
    const json* value = version ? version : name;
    if (!value) return fail("missing field `version`");
    if (!value->is_string())
        return fail(std::string("invalid type for `version`: expected a string, found ") + value->type_name());
    return parse_semver(without_leading_v(value->get_ref<const std::string&>()));
}

} // namespace

Result<Manifest> read_manifest(const json& manifest, const UrlParser& parser) {
    if (!manifest.is_object())
        return fail(std::string("invalid type: expected an update manifest object, found ") + manifest.type_name());
    Manifest m;
    auto version = read_version(manifest);
    if (!version) return std::unexpected(version.error());
    m.version = std::move(*version);

    auto notes = optional_string(manifest, "notes", "");
    if (!notes) return std::unexpected(notes.error());
    m.notes = std::move(*notes);
    auto pub_date = optional_string(manifest, "pub_date", "");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        // The date is checked but kept as text. An empty string counts as given, so it reaches the
        // check too, unlike null.
        if (auto ok = check_rfc3339(**pub_date); !ok) return fail(std::string(kInvalidPubDate) + ok.error().message);
        m.pub_date = std::move(*pub_date);
    }

    // A platforms object decides the form, even an empty one: top-level url and signature are then
    // not looked at. Null counts as absent and leads to the single package below.
    if (const json* platforms = field(manifest, "platforms")) {
        if (!platforms->is_object())
            return fail(std::string("invalid type for `platforms`: expected an object, found ") +
                        platforms->type_name());
        std::map<std::string, PackageEntry> entries;
        for (const auto& [key, entry] : platforms->items()) {
            auto read = read_entry(entry, key, parser);
            // One bad entry rejects the whole manifest, even if it belongs to a platform other
            // than the running one.
            if (!read) return std::unexpected(read.error());
            entries.emplace(key, std::move(*read));
        }
        m.platforms = std::move(entries);
        return m;
    }

    auto url = optional_string(manifest, "url", "");
    if (!url) return std::unexpected(url.error());
    // Without platforms, the top-level url and signature are both required, so a manifest carrying
    // only a version ends here with an error.
    if (!*url) return fail(std::string(kUrlNotSet));
    auto signature = optional_string(manifest, "signature", "");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return fail(std::string(kSignatureNotSet));
    auto checked = package_url(**url, "", parser);
    if (!checked) return std::unexpected(checked.error());
    m.single = PackageEntry{std::move(**url), std::move(**signature)};
    return m;
}

} // namespace velmora::updater
