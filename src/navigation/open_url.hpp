// The open-URL command of the link-opening extension: hands a page's web,
// e-mail or telephone address to the system's default handler, as the
// new-window policy does. Any other address is refused with a clear error and
// handed to nothing: the permission table lets production pages call this
// command, and a page must not be able to start a local file, a script
// address or a handler of any other scheme with it. Runs where the bridge
// runs its commands (main thread).
#pragma once

#include "bridge/command_bridge.hpp"
#include "platform/opener.hpp"
#include "platform/url_parser.hpp"

namespace velmora::navigation {

// Attach to bridge::kOpenUrlShape. Answers null once the address was handed
// over; rejects with kOpenUrlRefused (scheme not accepted, or not an address)
// or kOpenUrlFailed (the hand-over failed, after writing the "[links]" line).
// `parser` and `opener` must outlive the handler.
bridge::CommandHandler open_url_command(const UrlParser& parser, Opener& opener);

} // namespace velmora::navigation
