#include "browsing/spelling_languages.hpp"

#include <algorithm>

namespace velmora::browsing {

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> tags;
    for (std::string_view name : locale_names) {
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") continue;
        // A tag is letters with one '_' between language and territory;
        // anything else is no dictionary name.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        });
        if (!plain || name.front() == '_') continue;
        if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.emplace_back(name);
    }
    if (tags.empty()) tags.emplace_back(kFallbackSpellingLanguage);
    return tags;
}

} // namespace velmora::browsing
