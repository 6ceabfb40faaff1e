// The languages text fields are spell-checked in: the user's, from the
// locale. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::browsing {

// The language the web application is written in first, for a locale that
// names none ("C", "POSIX").
inline constexpr std::string_view kFallbackSpellingLanguage = "en_US";

// `locale_names` in the system's order of preference (LANGUAGE, then
// LC_ALL, LC_MESSAGES and LANG, each also without its territory and
// codeset, as GLib lists them: "fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr")
// as dictionary tags: codeset and modifier dropped ("fr_FR", "fr"), each
// once, in order; "C" and "POSIX" left out. kFallbackSpellingLanguage when
// nothing is left.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

} // namespace velmora::browsing
