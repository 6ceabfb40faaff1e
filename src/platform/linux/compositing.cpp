#include "platform/linux/compositing.hpp"

#include <string>

namespace velmora::linux_platform {
namespace {

// What the view needs to give the compositor back.
struct Restore {
    std::string builtin_prefix;  // "velmora://app/"
    WebKitHardwareAccelerationPolicy policy;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* restore = static_cast<Restore*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && g_str_has_prefix(uri, restore->builtin_prefix.c_str())) return;
    // Before the page's first frame is drawn: the page is there, the web
    // process has yet to lay it out.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), restore->policy);
    // Frees `restore`.
    g_signal_handlers_disconnect_by_data(view, restore);
}

} // namespace

void draw_builtin_pages_without_compositor(WebKitWebView* view, const char* builtin_origin) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const WebKitHardwareAccelerationPolicy policy = webkit_settings_get_hardware_acceleration_policy(settings);
    if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Freed with the handler: once the compositor is back, or with a view
    // that never left the built-in pages.
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                          new Restore{std::string(builtin_origin) + "/", policy},
                          [](gpointer data, GClosure*) { delete static_cast<Restore*>(data); }, GConnectFlags{});
}

} // namespace velmora::linux_platform
