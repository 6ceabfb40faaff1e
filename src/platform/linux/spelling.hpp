// Spell checking in the text fields of every page, in the user's languages
// (the locale's, through GLib), with the dictionaries enchant finds (Debian's
// hunspell-en-us, hunspell-fr and hunspell-ar for the application's English,
// French and Arabic). A language without a dictionary is passed over by
// WebKit. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::linux_platform {

void enable_spell_checking(WebKitWebContext* context);

} // namespace velmora::linux_platform
