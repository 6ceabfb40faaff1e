// The command bridge's half inside WebKit's web process.
//
// WebKit loads this module into every web process of the shell's context. At
// document start of each top-frame document it installs the page-side bridge
// object (bridge.js) and gives it `post`, a native function that sends the
// call to the shell's UI process together with the per-launch bridge key and
// the URL of the frame that made the call, read here, from the web engine,
// at the moment of the call. Pages never see the key, and cannot put a URL of
// their choosing on a call. Sub-frames get no bridge object.
//
// The shell's document-start scripts (the link-click script) are evaluated
// the same way, after the bridge object, in the top frame of the pages the
// shell names: those of its own windows, never its pop-ups.
//
// Everything here runs on the web process's main thread.

#include <algorithm>
#include <string>
#include <vector>

#include <webkit2/webkit-web-extension.h>

#include "platform/linux/webext/bridge_protocol.hpp"

namespace velmora::webext {

extern const unsigned char kBridgeScript[];
extern const unsigned long kBridgeScriptSize;

namespace {

std::string g_bridge_key;
std::vector<std::string> g_document_start_scripts;
std::vector<guint64> g_script_pages;

// What one installed bridge object needs to send a call: its page and frame.
// The frame is watched weakly: a call from a frame that has gone is dropped.
struct Sender {
    WebKitWebPage* page;
    GWeakRef frame;
};

void free_sender(gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    g_weak_ref_clear(&sender->frame);
    g_object_unref(sender->page);
    delete sender;
}

struct PendingCall {
    WebKitWebPage* page;
    JSCValue* settle;
};

std::string valid_utf8(const char* text) {
    if (!text) return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply) {
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kReplyType))) {
            gboolean ok = FALSE;
            GVariant* text_bytes = nullptr;
            g_variant_get(params, kReplyFormat, &ok, &text_bytes);
            gsize length = 0;
            gconstpointer text_data = g_variant_get_fixed_array(text_bytes, &length, 1);
            GBytes* bytes = g_bytes_new(text_data, length);
            JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(pending->settle), bytes);
            g_bytes_unref(bytes);
            g_variant_unref(text_bytes);
            JSCValue* ignored = jsc_value_function_call(pending->settle, G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE,
                                                        text, G_TYPE_NONE);
            if (ignored) g_object_unref(ignored);
            g_object_unref(text);
        }
        g_object_unref(reply);
    }
    // No reply (the shell dropped the call, or the page went away): the
    // promise stays unsettled, which is what a dropped call means.
    if (error) g_error_free(error);
    g_object_unref(pending->settle);
    g_object_unref(pending->page);
    delete pending;
}

void post(JSCValue* command, int kind, const char* payload, JSCValue* settle, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
    if (!frame) return;
    std::string url = valid_utf8(webkit_frame_get_uri(frame));
    gboolean top = webkit_frame_is_main_frame(frame);
    g_object_unref(frame);
    if (!settle || !jsc_value_is_function(settle) || !command || !jsc_value_is_string(command)) return;

    // As bytes, so that a U+0000 inside the name does not end it here.
    GBytes* name = jsc_value_to_string_as_bytes(command);
    gsize name_size = 0;
    gconstpointer name_data = g_bytes_get_data(name, &name_size);
    GVariant* name_variant = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, name_data, name_size, 1);
    g_bytes_unref(name);
    std::string text = valid_utf8(payload);
    GVariant* params = g_variant_new(kCallFormat, g_bridge_key.c_str(), url.c_str(), top, name_variant, kind,
                                     text.c_str());
    WebKitUserMessage* message = webkit_user_message_new(kCallMessage, params);
    auto* pending = new PendingCall{WEBKIT_WEB_PAGE(g_object_ref(sender->page)),
                                    JSC_VALUE(g_object_ref(settle))};
    webkit_web_page_send_message_to_view(sender->page, message, nullptr, on_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* install = jsc_context_evaluate_with_source_uri(
        context, reinterpret_cast<const char*>(kBridgeScript), static_cast<gssize>(kBridgeScriptSize), "velmora-bridge.js", 1);
    if (install && jsc_value_is_function(install)) {
        auto* sender = new Sender{WEBKIT_WEB_PAGE(g_object_ref(page)), {}};
        g_weak_ref_init(&sender->frame, frame);
        JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), sender, free_sender,
                                                  G_TYPE_NONE, 4, JSC_TYPE_VALUE, G_TYPE_INT, G_TYPE_STRING,
                                                  JSC_TYPE_VALUE);
        JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
        if (done) g_object_unref(done);
        g_object_unref(native);
    }
    if (install) g_object_unref(install);

    if (std::ranges::find(g_script_pages, webkit_web_page_get_id(page)) != g_script_pages.end()) {
        for (const std::string& script : g_document_start_scripts) {
            JSCValue* done = jsc_context_evaluate_with_source_uri(
                context, script.data(), static_cast<gssize>(script.size()), "velmora-document-start.js", 1);
            if (done) g_object_unref(done);
        }
    }
    g_object_unref(context);
}

} // namespace
} // namespace velmora::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(velmora::webext::kInitType))) return;
    const char* key = nullptr;
    GVariantIter* scripts = nullptr;
    GVariantIter* pages = nullptr;
    g_variant_get(variant, "(&sasat)", &key, &scripts, &pages);
    velmora::webext::g_bridge_key = key ? key : "";
    const char* script = nullptr;
    while (g_variant_iter_next(scripts, "&s", &script)) velmora::webext::g_document_start_scripts.emplace_back(script);
    guint64 page = 0;
    while (g_variant_iter_next(pages, "t", &page)) velmora::webext::g_script_pages.push_back(page);
    g_variant_iter_free(scripts);
    g_variant_iter_free(pages);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(velmora::webext::on_window_object_cleared), nullptr);
}
