// The update manifest an endpoint answers with, read strictly: a field of
// the wrong type, a version that is not a semantic version or a package
// address that does not parse makes the whole manifest invalid. Pure over
// the UrlParser port; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/url_parser.hpp"
#include "updater/semver.hpp"

namespace velmora::updater {

struct PackageEntry {
    std::string url;  // absolute address of the package
    std::string signature;
};

struct Manifest {
    SemVer version;  // "version" (or "name"), leading 'v's dropped
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, as written
    // Per-target form: target key → package. Otherwise the single package of
    // the top-level "url" and "signature".
    std::optional<std::map<std::string, PackageEntry>> platforms;
    std::optional<PackageEntry> single;
};

Result<Manifest> read_manifest(const nlohmann::json& manifest, const UrlParser& parser);

} // namespace velmora::updater
