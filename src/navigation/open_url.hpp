// The open-URL command of the link-opening extension: hands a page's web,
// e-mail or telephone address to the system's default handler, as the
// new-window policy does. Any other address is refused with a clear error and
// handed to nothing: the permission table lets production pages call this
// command, and a page must not be able to start a local file, a script
// address or a handler of any other scheme with it. A call cannot show that
// the user clicked (the bridge carries no gesture, and a page's script can
// call at any time), so the hand-over pace the new-window policy keeps is
// its bound: the same pace, so that link clicks and calls together stay
// within it. Runs where the bridge runs its commands (main thread).
#pragma once

#include "bridge/command_bridge.hpp"
#include "navigation/hand_over_pace.hpp"
#include "platform/opener.hpp"
#include "platform/url_parser.hpp"

namespace velmora::navigation {

// Attach to bridge::kOpenUrlShape. Answers null once the address was handed
// over; rejects with kOpenUrlRefused (scheme not accepted, or not an address),
// kTooManyHandOvers (one more than the pace lets through, after writing the
// "[links]" line with that reason) or kOpenUrlFailed (the hand-over failed,
// after writing the "[links]" line). `parser`, `opener` and `pace` must
// outlive the handler.
bridge::CommandHandler open_url_command(const UrlParser& parser, Opener& opener, HandOverPace& pace);

} // namespace velmora::navigation
