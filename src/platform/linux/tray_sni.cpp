/*
 * Puts a status icon on the D-Bus session as a StatusNotifierItem and keeps it registered with the
 * desktop's tray. create() exports the menu, then the item, takes a bus name of its own and starts
 * watching for the tray's watcher service. Each time that service appears, the item registers
 * under its bus name, and the tray then reads the properties and sends clicks through Dispatch.
 * The icon is converted once into ready-made pixmaps that later reads share. Check marks are kept
 * by the DbusMenu the tray owns, and the destructor cancels, unwatches and releases in turn.
 */
#include "platform/linux/tray_sni.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace velmora::linux_platform {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The contract for Dispatch: a property added here needs a branch in get_property(), and a method
// with a return value needs its own reply, since method_call() answers every method with an empty
// one.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)xml";

// Sizes trays commonly draw at; a tray picks the nearest and scales the rest.
constexpr std::array<int, 7> kPixmapSizes{16, 22, 24, 32, 48, 64, 128};

// DBUS_NAME_FLAG_DO_NOT_QUEUE, DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER / _ALREADY_OWNER.
constexpr guint32 kDoNotQueue = 4;
// These two replies both mean that this connection holds the name. Any other reply counts as the
// name being taken.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// The element type has to be given, because an empty array has no element to take it from. The
// result is floating.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One pixmap of a non-premultiplied RGBA image: ARGB32 with the most
// significant byte first, which is the byte order the protocol prescribes.
GVariant* pixmap_of(GdkPixbuf* rgba) {
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    // Four bytes for each pixel without row padding: a 16 by 16 image takes 1024 bytes. The casts
    // come before the products so that large images are not multiplied as int.
    std::vector<guint8> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::size_t out = 0;
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so the next one starts `stride` bytes further on, not width * 4. The
        // output has no padding.
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * 4;
            // Alpha moves from last to first: the RGBA bytes 11 22 33 FF are written as FF 11 22
            // 33. Writing bytes, not 32-bit words, keeps the order the same on any machine.
            argb[out++] = p[3];
            argb[out++] = p[0];
            argb[out++] = p[1];
            argb[out++] = p[2];
        }
    }
    // GLib copies the data into the variant, so the vector may go when the function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

// Waits for the bus to answer, so create() knows whether the name is held before it goes on. A
// failed call and a refused name both come back as an error with the name in it.
Status request_name(GDBusConnection* bus, const std::string& name) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply) return fail("could not create the tray icon: cannot own the bus name " + name + ": " + error->message);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    // As queueing is turned off, a name held by another connection is refused at once instead of
    // being handed over later.
    if (result != kPrimaryOwner && result != kAlreadyOwner)
        return fail("could not create the tray icon: the bus name " + name + " is taken");
    return {};
}

void release_name(GDBusConnection* bus, const std::string& name) {
    // No reply wanted: the bus drops the name when the process ends anyway.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
}

// Completes the call made by register_with_watcher(). It gets no pointer to the tray, so a reply
// that arrives after the tray is gone touches nothing of it. A refusal is only logged: the item
// stays exported and registers again when a watcher next appears.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    // Cancelled means the icon is gone already.
    if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // Building the message may run out of memory, and an exception must not pass into GLib,
        // which called this function. The log line is then lost.
        try {
            write_diagnostic_line(std::string("[tray] the desktop's tray did not take the icon: ") +
                                  error->message);
        } catch (const std::exception&) {
        }
    }
}

// Counts from 1 and never reuses a number, so a second icon in the same process gets another bus
// name. The counter has no lock and relies on main-thread use.
unsigned next_instance_number() {
    static unsigned count = 0;
    return ++count;
}

} // namespace

// Makes the image list that the IconPixmap and ToolTip properties return. Sizes are measured on
// the longer side and the image is never enlarged: a 100 by 50 icon gives 16x8, 22x11, 24x12,
// 32x16, 48x24 and 64x32. A null icon gives an empty list of the same type, so get_property()
// needs no special case. The returned reference is already sunk and can be handed out many times.
GVariantPtr sni_icon_pixmaps(GdkPixbuf* icon) {
    if (!icon) return GVariantPtr(g_variant_ref_sink(empty_pixmaps()));
    // The pixmaps need 8-bit RGBA; PNGs without alpha decode as RGB.
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(icon) ? GDK_PIXBUF(g_object_ref(icon))
                                                              : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0));
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const int longest = std::max(width, height);

    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    bool any = false;
    for (int size : kPixmapSizes) {
        // Stopping at the first size that is too large relies on kPixmapSizes being in ascending
        // order.
        if (size > longest) break;
        any = true;
        // The image already has this size, so its own pixels are used without a scaling pass.
        if (size == longest) {
            g_variant_builder_add_value(&b, pixmap_of(rgba.get()));
            continue;
        }
        // Keep the aspect ratio; the longer side gets `size`.
        const int w = std::max(1, width * size / longest);
        // Division rounds down, and a very flat image could end up with no height: 100 by 3 at
        // size 16 gives 3 * 16 / 100 = 0, which is raised to 1 because a pixbuf needs at least one
        // pixel each way.
        const int h = std::max(1, height * size / longest);
        GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(rgba.get(), w, h, GDK_INTERP_BILINEAR));
        if (scaled) g_variant_builder_add_value(&b, pixmap_of(scaled.get()));
    }
    // An image smaller than the smallest tray size goes as it is.
    if (!any) g_variant_builder_add_value(&b, pixmap_of(rgba.get()));
    // Sinking the floating result makes the returned pointer its owner, which get_property()
    // relies on when it adds references for its replies.
    return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&b)));
}

// Nested in SniTray so that these static GDBus callbacks can use its private members through the
// `self` pointer given at registration.
struct SniTray::Dispatch {
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant*, GDBusMethodInvocation* invocation, gpointer self) noexcept {
        auto& tray = *static_cast<SniTray*>(self);
        const std::string_view name(method);
        // Answer first, and see the answer written: the handler may take a
        // while, destroy the icon or end the process.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_flush_sync(tray.bus_.get(), nullptr, nullptr);
        // The coordinates sent by the tray are not read. Both activations reach the click handler
        // as a finished click, with the button state Up, and differ only in the button.
        if (name == "Activate") {
            call_tray_handler(tray.on_click_,
                                      TrayClick{TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Up});
        } else if (name == "SecondaryActivate") {
            call_tray_handler(tray.on_click_, TrayClick{TrayMouseEvent::Click, TrayMouseButton::Middle,
                                                                TrayButtonState::Up});
        }
        // ContextMenu: the tray opens the menu named by the Menu property
        // itself. Scroll: the icon has no use for the wheel.
    }

    // GDBus takes over the reference that is returned: it sinks a floating variant and drops a
    // normal one. A shared variant therefore needs an extra reference for each read.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer self) noexcept {
        auto& tray = *static_cast<SniTray*>(self);
        const std::string_view property(name);
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string(tray.item_id_.c_str());
        if (property == "Title") return g_variant_new_string(tray.title_.c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        // pixmaps_ is not floating, so without this reference the first read would release the
        // tray's own copy and later reads would use freed memory.
        if (property == "IconPixmap") return g_variant_ref(tray.pixmaps_.get());
        // Empty names leave IconPixmap as the only source of the icon, so nothing has to be
        // installed in an icon theme.
        if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
            property == "AttentionIconName" || property == "AttentionMovieName")
            return g_variant_new_string("");
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
        // The "@" format adds its own reference to a variant that is not floating, so unlike
        // IconPixmap no g_variant_ref is needed here. The tooltip's heading is the same text as
        // Title.
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", tray.pixmaps_.get(), tray.title_.c_str(), "");
        if (property == "ItemIsMenu") return g_variant_new_boolean(tray.item_is_menu_);
        // The path is the one DbusMenu::create() exports at on the same connection; that object is
        // registered before this one, so the path already answers.
        if (property == "Menu") return g_variant_new_object_path(DbusMenu::kObjectPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
        return nullptr;
    }

    // Runs again whenever the watcher's name gets an owner, so the icon comes back after the
    // desktop's tray has been restarted.
    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) noexcept {
        static_cast<SniTray*>(self)->register_with_watcher();
    }
};

// Sets up in an order in which each step only shows what is already in place: fields, menu, item,
// bus name, watch. On an error the half-built tray is destroyed on return, which takes back the
// steps already done.
Result<std::unique_ptr<SniTray>> SniTray::create(GDBusConnection* bus, TrayIconSpec spec, std::string item_id,
                                                 GdkPixbuf* icon) {
    std::unique_ptr<SniTray> tray(new SniTray());
    tray->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    tray->item_id_ = std::move(item_id);
    tray->title_ = spec.tooltip;
    tray->item_is_menu_ = spec.menu_on_left_click;
    tray->pixmaps_ = sni_icon_pixmaps(icon);
    tray->on_click_ = std::move(spec.on_click);
    // Shared by all registration calls of this tray, so that the destructor can stop whichever is
    // still waiting.
    tray->cancellable_.reset(g_cancellable_new());

    // The handler and the items move into the menu, so `spec` no longer holds them. is_checked()
    // and set_checked() use menu_ without a check, which holds because create() returns no tray
    // without one.
    auto menu = DbusMenu::create(bus, std::move(spec.menu), std::move(spec.on_menu));
    if (!menu) return std::unexpected(menu.error());
    tray->menu_ = std::move(*menu);

    auto node = tray_detail::parse_introspection(kIntrospection);
    if (!node) return std::unexpected(node.error());
    tray->node_ = std::move(*node);
    static const GDBusInterfaceVTable vtable{&Dispatch::method_call, &Dispatch::get_property, nullptr, {}};
    // The tray's address is the callbacks' `self`. It stays the same when the unique_ptr is moved
    // to the caller.
    auto exported = tray_detail::export_object(bus, kObjectPath, tray->node_->interfaces[0], vtable, tray.get());
    if (!exported) return std::unexpected(exported.error());
    tray->exported_ = std::move(*exported);

    // The name is taken only once both objects answer, so that a watcher
    // never sees a name whose item is not there yet.
    tray->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(static_cast<long>(getpid())) + "-" +
                      std::to_string(next_instance_number());
    if (auto owned = request_name(bus, tray->bus_name_); !owned) return std::unexpected(owned.error());
    // Set only after the bus has granted the name, so that a tray that failed to get it does not
    // try to give it back. For process 4242 the first icon is named
    // "org.kde.StatusNotifierItem-4242-1".
    tray->owns_name_ = true;

    // Reports a watcher that is there now as well as every later one.
    tray->watch_id_ = g_bus_watch_name_on_connection(bus, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &Dispatch::watcher_appeared, nullptr, tray.get(), nullptr);
    return tray;
}

// Each step is guarded because create() may give up halfway and destroy a tray that has no watch
// or name yet. The body runs before the members are destroyed, so bus_ is still usable for the
// last call.
SniTray::~SniTray() {
    // A registration still waiting then ends as cancelled, which on_registered() passes over in
    // silence.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    // The watch holds a bare pointer to this tray, so it has to end before the object does.
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    // The watcher forgets the item when its name goes.
    if (owns_name_) release_name(bus_.get(), bus_name_);
}

// Does not wait for the watcher, so a slow tray cannot hold up the main loop. It passes the bus
// name taken in create(), which must therefore be owned before the watch starts.
void SniTray::register_with_watcher() {
    g_dbus_connection_call(bus_.get(), kStatusNotifierWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &on_registered, nullptr);
}

// The menu holds the only record of check marks, so a click by the user shows up here as well. An
// id without a check item gives an error, not false.
Result<bool> SniTray::is_checked(const std::string& item_id) const { return menu_->is_checked(item_id); }

// Also signals the change to the tray, but does not call the menu handler.
Status SniTray::set_checked(const std::string& item_id, bool checked) { return menu_->set_checked(item_id, checked); }

} // namespace velmora::linux_platform
