// Spell checking in the text fields of every page, in the user's languages
// (the locale's, through GLib), with the dictionaries enchant finds (Debian's
// hunspell-en-us, hunspell-fr and hunspell-ar for the application's English,
// French and Arabic). A language without a dictionary is passed over by
// WebKit. Main thread.
#pragma once

#include <memory>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {

void enable_spell_checking(WebKitWebContext* context);

// Switches spell checking on for `context` the first time a text field (a
// text or search input, a text area, editable content) of a watched view's
// page gets the focus, which its page script (page/text_field_focus.js)
// tells: before that nothing needs the dictionaries, whose loading holds the
// main thread (15-20 ms for English alone here) and keeps some 5 MiB, and a
// start page loaded while they load waits for them.
class SpellingOnFirstTextField {
public:
    explicit SpellingOnFirstTextField(WebKitWebContext* context) : context_(context) {}
    ~SpellingOnFirstTextField();
    SpellingOnFirstTextField(const SpellingOnFirstTextField&) = delete;
    SpellingOnFirstTextField& operator=(const SpellingOnFirstTextField&) = delete;

    // Watches the text fields of `view`'s pages; a view that shares another's
    // user content (a pop-up) is watched once. Nothing once spell checking is on.
    void watch(WebKitWebView* view);

private:
    static void on_focus(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    void enable();
    void stop_watching();

    struct ScriptUnref {
        void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
    };

    WebKitWebContext* context_;
    bool enabled_ = false;
    std::vector<GObjectPtr<WebKitUserContentManager>> managers_;
    std::unique_ptr<WebKitUserScript, ScriptUnref> script_;
    guint stop_source_ = 0;
};

} // namespace velmora::linux_platform
