// The release's self-check, run on the folder about to be published: each
// shell the release serves asks for an update the way the shell does (its
// own update client, manifest reader, version order, target keys, download
// and signature verification, over FolderHttpClient) and must be offered
// the release, find its own entry, get the artefact it can install and
// accept its signature. Pure over the folder; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/url_parser.hpp"
#include "updater/settings.hpp"

namespace velmora::release {

struct ReleaseFacts {
    updater::Settings settings;   // the updater settings compiled into the release
    std::string version;          // the release's version
    std::string running_version;  // the version the shells out there run (the configuration's before the release)
    std::string product_name;
    std::string base_url;  // without a closing '/'
};

// Fails with the first reason a shell would refuse the release, named by
// the manifest key of that shell. Also refused: a key no shell asks for, a
// signature without the release's version in its trusted comment or not
// prehashed, and a .minisig file that is not the signature in latest.json.
Status check_release(const std::filesystem::path& folder, const ReleaseFacts& facts, const UrlParser& parser);

} // namespace velmora::release
