// What `make release` checks before it builds anything, and the
// configuration the release is built from: app.config.json with the
// release's version and the update-signing public key put in. The file is
// written to a build folder; the repository's own stays as it is. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/url_parser.hpp"

namespace velmora::release {

// `app_config` with "version" set to `version` and "updater"."pubkey" to the
// base64 of `public_key_file` (the text of a minisign public-key file).
// Refused: a version that is not exactly a semantic version (no leading
// "v"), one not greater than the configuration's, a public key that is not
// a minisign key, a configuration that already trusts another key (the
// shells built from it would refuse the release), and updater settings the
// shell would refuse or that name no endpoint.
Result<nlohmann::ordered_json> derive_config(const nlohmann::ordered_json& app_config, std::string_view version,
                                             std::string_view public_key_file);

// BASE_URL without a closing '/': an absolute https address with a host and
// neither query nor fragment, under which the artefacts are published.
Result<std::string> check_base_url(std::string_view base_url, const UrlParser& parser);

// The release notes: the file's text (UTF-8), one closing line break
// dropped; empty without a file.
Result<std::string> read_notes(const std::optional<std::string>& file);

} // namespace velmora::release
