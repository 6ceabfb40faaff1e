#include "platform/linux/spelling.hpp"

#include <string>
#include <vector>

#include "browsing/spelling_languages.hpp"

namespace velmora::linux_platform {

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    const std::vector<std::string> languages = browsing::spelling_languages(names);
    std::vector<const gchar*> tags;
    for (const std::string& language : languages) tags.push_back(language.c_str());
    tags.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, tags.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

} // namespace velmora::linux_platform
