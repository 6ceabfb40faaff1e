// The address asked for an update: an endpoint of the settings with its
// placeholders filled in. Pure over the UrlParser port; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/url_parser.hpp"
#include "updater/build_mark.hpp"
#include "updater/semver.hpp"

namespace velmora::updater {

// The address in its normalised text form: scheme and host in lower case, a
// default port dropped, an empty path of http(s) written "/", and in each
// part the characters an address may not carry there percent-encoded (in
// the path also braces, '?' and '`'; in the query braces stay), other
// percent-escapes as written. Fails for a host that is not a plain name or
// bracketed address once decoded (a "%2F" in it would turn into a path).
Result<std::string> normalized_url(const ParsedUrl& url);

// Percent-encodes control characters, '+' and every byte outside ASCII, so
// "1.0.0+build.7" goes into a query as "1.0.0%2Bbuild.7".
std::string encode_version(std::string_view text);

// Replaces, in the endpoint's normalised form, first the percent-encoded
// placeholders ("%7B%7Bcurrent_version%7D%7D", target, arch, bundle_type),
// then the plain ones ("{{current_version}}", ...), and parses the result.
// Fails with the URL parser's message for an endpoint that does not parse
// before or after.
Result<std::string> endpoint_url(std::string_view endpoint, const SemVer& current, const BuildMark& mark,
                                 const UrlParser& parser);

} // namespace velmora::updater
