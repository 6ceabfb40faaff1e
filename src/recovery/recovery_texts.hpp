// Fixed texts of a window's recovery: the question about a page that does
// not answer, and the diagnostic lines of what the host did. The built-in
// page's own texts are in its script (dist/stopped.js). Any thread.
#pragma once

#include <string_view>

namespace velmora::recovery {

inline constexpr std::string_view kNotRespondingQuestion = "The page is not responding";
inline constexpr std::string_view kWaitLabel = "Wait";
inline constexpr std::string_view kReloadLabel = "Reload";

inline constexpr std::string_view kPageProcessEndedLine =
    "[webview] the page's process ended; loading the page again";
inline constexpr std::string_view kPageProcessEndedAgainLine =
    "[webview] the page's process ended again within a minute; showing the built-in page";
inline constexpr std::string_view kBrowserProcessEndedLine =
    "[webview] the web view's browser process ended; making a new one and loading the page again";
inline constexpr std::string_view kBrowserProcessEndedAgainLine =
    "[webview] the web view's browser process ended again within a minute; making a new one with the built-in "
    "page";
inline constexpr std::string_view kPopupProcessEndedAgainLine =
    "[webview] a pop-up's page process ended again within a minute; closing the pop-up";
// {} is the address cut to its origin, then the engine's words.
inline constexpr std::string_view kLoadFailedLine =
    "[webview] {} could not be loaded ({}); showing the start page until the server answers";
inline constexpr std::string_view kNotRespondingLine =
    "[webview] the page has not answered for 10 s; asking whether to wait";
inline constexpr std::string_view kReloadChosenLine =
    "[webview] the page that did not answer is ended and loaded again";

} // namespace velmora::recovery
