// latest.json, the update endpoint's answer for a release, in the
// per-target form: one entry for each key a shell asks for, pointing at the
// artefact that shell installs, with the base64 of its minisign signature
// file. Pure.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace velmora::release {

struct PublishedFile {
    std::string name;       // the file name under BASE_URL
    std::string signature;  // the text of its .minisig file
};

struct ManifestInput {
    std::string version;
    std::string notes;
    std::string pub_date;  // RFC 3339
    std::string base_url;  // without a closing '/'
    PublishedFile windows_package;    // the Windows Installer package (per machine)
    PublishedFile windows_installer;  // the NSIS installer (per user)
    PublishedFile debian_package;
};

// Fails for a file name that could not stand in an address as it is.
Result<nlohmann::ordered_json> make_manifest(const ManifestInput& input);

// `when` as an RFC 3339 date-time in UTC, to the second ("2026-12-14T09:30:00Z").
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

} // namespace velmora::release
