// Fixed texts of link opening: the diagnostic line of a failed hand-over and
// the open-URL command's refusals. Any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::navigation {

// The first {} is the address's scheme alone ("mailto"), never the address:
// addresses carry e-mail addresses, telephone numbers and tokens. The second
// is the system's error text.
inline constexpr std::string_view kHandOverFailedLine = "[links] could not open {} in the browser: {}";

// Why the shell handed an address to nothing, in place of the system's error
// text in kHandOverFailedLine; kTooManyHandOvers is also the open-URL
// command's answer to one call too many.
inline constexpr std::string_view kNoUserGesture = "the page asked for it without a click or a key press";
inline constexpr std::string_view kTooManyHandOvers = "too many addresses were asked for within a second";

// Answers of the open-URL command. Neither echoes the address.
inline constexpr std::string_view kOpenUrlRefused =
    "open_url opens only http:, https:, mailto: and tel: addresses";
inline constexpr std::string_view kOpenUrlFailed = "the system could not open the address";

// `pattern` with each "{}" replaced by the next of `values`, in one pass: a
// value that itself holds "{}" is copied as it is.
std::string fill_positional(std::string_view pattern, std::initializer_list<std::string_view> values);

} // namespace velmora::navigation
