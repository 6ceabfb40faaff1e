// Answers the web view's requests to the built-in content origin from a
// compiled-in asset table: the asked-for file, or the start page for any
// unknown path; HTML goes out with the content security policy.
//
// The returned handler may be called from several threads at once: it only
// reads the table, the origin and the parsed policy, and every response
// builds its own directives and nonces. `assets` and `random` must outlive
// it, and `random` must be safe to call from any thread.
#pragma once

#include <string>

#include "content/asset_table.hpp"
#include "platform/random.hpp"
#include "platform/web_view_host.hpp"

namespace velmora {

// `origin` is the built-in content origin ("velmora://app"), sent as
// Access-Control-Allow-Origin on every answer; `policy` is the configured
// content security policy for built-in HTML. `preconnect_origin`, when not
// empty, is the production origin the built-in pages lead to: their HTML
// answers carry a Link header asking the engine to open its connection
// while the page loads, so that the start page's probe does not wait for
// the first TLS set-up of the launch (an origin that cannot stand in the
// header unquoted is left out).
ContentHandler make_content_handler(const AssetTable& assets, std::string origin,
                                    std::string policy, Random& random, std::string preconnect_origin = {});

} // namespace velmora
