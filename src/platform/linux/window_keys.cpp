#include "platform/linux/window_keys.hpp"

#include <cmath>

#include "browsing/window_keys.hpp"
#include "browsing/zoom_steps.hpp"

namespace velmora::linux_platform {

// page/history_keys.js, compiled in.
extern const unsigned char kHistoryKeysScript[];
extern const unsigned long kHistoryKeysScriptSize;

namespace {

// The script's own world: the page can neither see nor change it.
constexpr const char* kHistoryKeysWorld = "velmora-history-keys";

using browsing::Key;
using browsing::WindowAction;

// A smooth scroll (a touchpad) moves in fractions of a wheel notch: the zoom
// moves one step per notch's worth.
constexpr const char* kScrollKey = "velmora-zoom-scroll";

Key key_of_keyval(guint keyval) {
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add: return Key::Plus;
    case GDK_KEY_equal: return Key::Equals;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: return Key::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: return Key::Zero;
    case GDK_KEY_r: return Key::R;
    case GDK_KEY_F5: return Key::F5;
    default: return Key::Other;
    }
}

// On layouts where 0, plus or minus need Shift or AltGr (French: Ctrl+à is
// the key of 0), the key pressed counts by the zoom key it carries on
// another level.
Key key_of(const GdkEventKey* event) {
    Key key = key_of_keyval(event->keyval);
    if (key != Key::Other) return key;
    GdkKeymapKey* entries = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    GdkDisplay* display = event->window ? gdk_window_get_display(event->window) : gdk_display_get_default();
    if (!display || !gdk_keymap_get_entries_for_keycode(gdk_keymap_get_for_display(display), event->hardware_keycode,
                                                        &entries, &keyvals, &count))
        return Key::Other;
    for (gint i = 0; i < count && key == Key::Other; ++i) {
        if (entries[i].group != event->group) continue;
        Key other = key_of_keyval(keyvals[i]);
        if (other == Key::Plus || other == Key::Equals || other == Key::Minus || other == Key::Zero) key = other;
    }
    g_free(entries);
    g_free(keyvals);
    return key;
}

void perform(WebKitWebView* view, WindowAction action) {
    const double level = webkit_web_view_get_zoom_level(view);
    switch (action) {
    case WindowAction::ZoomIn: webkit_web_view_set_zoom_level(view, browsing::zoom_in(level)); break;
    case WindowAction::ZoomOut: webkit_web_view_set_zoom_level(view, browsing::zoom_out(level)); break;
    case WindowAction::ZoomReset: webkit_web_view_set_zoom_level(view, browsing::kDefaultZoom); break;
    case WindowAction::Reload: webkit_web_view_reload(view); break;
    case WindowAction::ReloadBypassingCache: webkit_web_view_reload_bypass_cache(view); break;
    case WindowAction::None: break;
    }
}

// Connected after WebKit's own handler, which hands each key to the page
// and stops it there; WebKit sends the key on through the widgets only when
// the page left it unhandled, and that is when this runs.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    const GdkModifierType state = static_cast<GdkModifierType>(event->state);
    const browsing::KeyPress press{key_of(event), (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
                                   (state & GDK_MOD1_MASK) != 0};
    const WindowAction action = browsing::window_key_action(press);
    if (action == WindowAction::None) return FALSE;
    perform(WEBKIT_WEB_VIEW(widget), action);
    return TRUE;
}

// Likewise for the wheel: a Ctrl+wheel the page did not take zooms.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    double notches = 0;
    if (event->direction == GDK_SCROLL_UP) notches = -1;
    else if (event->direction == GDK_SCROLL_DOWN) notches = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH) notches = event->delta_y;
    else return FALSE;
    auto* pending = static_cast<double*>(g_object_get_data(G_OBJECT(view), kScrollKey));
    if (!pending) {
        pending = new double(0);
        g_object_set_data_full(G_OBJECT(view), kScrollKey, pending, [](gpointer p) { delete static_cast<double*>(p); });
    }
    *pending += notches;
    while (std::fabs(*pending) >= 1) {
        perform(view, *pending < 0 ? WindowAction::ZoomIn : WindowAction::ZoomOut);
        *pending += *pending < 0 ? 1 : -1;
    }
    return TRUE;
}

} // namespace

void attach_window_keys(WebKitWebView* view) {
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect_after(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    // Once per set of user content: a view that shares its opener's would
    // otherwise go back two steps per key.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (g_object_get_data(G_OBJECT(content), kHistoryKeysWorld)) return;
    g_object_set_data(G_OBJECT(content), kHistoryKeysWorld, GINT_TO_POINTER(1));
    WebKitUserScript* script = webkit_user_script_new_for_world(
        reinterpret_cast<const gchar*>(kHistoryKeysScript), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHistoryKeysWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace velmora::linux_platform
