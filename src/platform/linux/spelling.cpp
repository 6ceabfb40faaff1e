/*
 * Puts off loading spell checking until a page reports a focused text field. Watching a view hooks
 * a page script and a message handler into its user content manager; the first message switches
 * checking on for the whole context, and an idle callback then takes the hooks out again. The
 * enabled flag never goes back, so later watches do nothing. Destruction also removes the hooks,
 * whether or not a message ever came.
 */
#include "platform/linux/spelling.hpp"

#include <string>
#include <vector>

#include "browsing/spelling_languages.hpp"

namespace velmora::linux_platform {

// page/text_field_focus.js, compiled in.
extern const unsigned char kTextFieldFocusScript[];
extern const unsigned long kTextFieldFocusScriptSize;

namespace {

// The script's own world: the page can neither see its handler nor post to it.
constexpr const char* kWorld = "velmora-text-field-focus";
// As the script names it.
constexpr const char* kHandler = "velmoraTextFieldFocus";

} // namespace

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    const std::vector<std::string> languages = browsing::spelling_languages(names);
    std::vector<const gchar*> tags;
    // These pointers borrow from the strings in languages, which must stay unchanged until WebKit
    // has been given the list.
    for (const std::string& language : languages) tags.push_back(language.c_str());
    // WebKit finds the end of the array by this null; with no languages, the null alone makes an
    // empty list.
    tags.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, tags.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

SpellingOnFirstTextField::~SpellingOnFirstTextField() {
    // The pending idle callback holds a bare pointer to this object, so it must go before the
    // object does.
    if (stop_source_ != 0) g_source_remove(stop_source_);
    stop_watching();
}

void SpellingOnFirstTextField::watch(WebKitWebView* view) {
    if (enabled_) return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // A second pass over a shared manager would add the script and connect the signal twice.
    for (const auto& watched : managers_)
        if (watched.get() == manager) return;
    if (!script_) {
        script_.reset(webkit_user_script_new_for_world(reinterpret_cast<const gchar*>(kTextFieldFocusScript),
                                                       WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr,
                                                       nullptr));
    }
    // The reference keeps the manager valid for stop_watching(), even if its view has gone by
    // then.
    managers_.emplace_back(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
    const std::string signal = std::string("script-message-received::") + kHandler;
    // Connected before the handler is registered, so that no message can arrive unheard.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&SpellingOnFirstTextField::on_focus), this);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler, kWorld);
    webkit_user_content_manager_add_script(manager, script_.get());
}

void SpellingOnFirstTextField::on_focus(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    static_cast<SpellingOnFirstTextField*>(self)->enable();
}

void SpellingOnFirstTextField::enable() {
    if (enabled_) return;
    enabled_ = true;
    enable_spell_checking(context_);
    // Nothing more to tell: pages loaded from now on get neither script nor
    // handler. Not while WebKit is still delivering the message to this
    // handler, though.
    stop_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self) -> gboolean {
            auto* spelling = static_cast<SpellingOnFirstTextField*>(self);
            // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep the
            // destructor from removing it again.
            spelling->stop_source_ = 0;
            spelling->stop_watching();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void SpellingOnFirstTextField::stop_watching() {
    for (const auto& manager : managers_) {
        g_signal_handlers_disconnect_by_data(manager.get(), this);
        webkit_user_content_manager_unregister_script_message_handler_in_world(manager.get(), kHandler, kWorld);
        if (script_) webkit_user_content_manager_remove_script(manager.get(), script_.get());
    }
    // Emptied so that the destructor's later call finds nothing to undo.
    managers_.clear();
    script_.reset();
}

} // namespace velmora::linux_platform
