/*
 * Chooses the tray protocol for each new icon and holds the helpers both backends share. The
 * factory decodes the image first, then asks the session bus whether a StatusNotifierWatcher is
 * running: if so it builds a StatusNotifierItem, otherwise an XEmbed icon. Failures travel back as
 * error results, but a missing bus or an unanswered query merely selects XEmbed.
 */
#include "platform/linux/tray.hpp"

#include <utility>

#include "platform/linux/tray_common.hpp"
#include "platform/linux/tray_sni.hpp"
#include "platform/linux/tray_xembed.hpp"

namespace velmora::linux_platform {

namespace tray_detail {

Result<GObjectPtr<GdkPixbuf>> decode_icon_png(const std::vector<std::uint8_t>& png) {
    // A null image is a success here, so callers must test the result itself and not the pointer
    // inside it.
    if (png.empty()) return GObjectPtr<GdkPixbuf>();
    GError* raw = nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw));
    GErrorPtr error(raw);
    if (!loader) return fail(std::string("could not create the tray icon: no PNG decoder: ") + error->message);
    // GLib requires a null error pointer at the start of each call; the earlier error already
    // belongs to its owner.
    raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) != FALSE;
    GErrorPtr write_error(raw);
    raw = nullptr;
    // Closed in any case: an unclosed loader complains when it is freed.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw) != FALSE;
    GErrorPtr close_error(raw);
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || !image) {
        // The write error comes first as the nearer cause. A truncated file may pass the write and
        // fail only on closing, and then the closing error is the one told.
        const GError* why = write_error ? write_error.get() : close_error.get();
        return fail(std::string("could not create the tray icon: unreadable icon image: ") +
                    (why ? why->message : "no image"));
    }
    // The loader owns the image and is freed on return, so the caller needs a reference of its
    // own.
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(image)));
}

std::string no_check_item_message(std::string_view item_id) {
    return "the tray menu has no check item \"" + std::string(item_id) + "\"";
}

Result<NodeInfoPtr> parse_introspection(const char* xml) {
    GError* raw = nullptr;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml, &raw));
    GErrorPtr error(raw);
    if (!node) return fail(std::string("could not create the tray icon: ") + error->message);
    return node;
}

Result<ExportedObject> export_object(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* iface,
                                     const GDBusInterfaceVTable& vtable, void* self) {
    GError* raw = nullptr;
    // No destroy function is passed, so the connection does not own self: it must outlive the
    // returned ExportedObject. An id of 0 means failure.
    const guint id = g_dbus_connection_register_object(bus, path, iface, &vtable, self, nullptr, &raw);
    GErrorPtr error(raw);
    if (id == 0)
        return fail(std::string("could not create the tray icon: cannot export ") + path + ": " + error->message);
    return ExportedObject(bus, id);
}

} // namespace tray_detail

namespace {

bool watcher_present(GDBusConnection* bus) {
    GError* raw = nullptr;
    // Blocks until the bus answers or the default timeout (-1) runs out. NameHasOwner only looks
    // and does not start a watcher.
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kStatusNotifierWatcherName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply) return false;
    gboolean present = FALSE;
    g_variant_get(reply.get(), "(b)", &present);
    return present != FALSE;
}

class LinuxTrayFactory final : public TrayFactory {
public:
    explicit LinuxTrayFactory(std::string application_id) : application_id_(std::move(application_id)) {}

    Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override {
        auto image = tray_detail::decode_icon_png(spec.icon_png);
        if (!image) return std::unexpected(image.error());
        // Taken before spec is moved into a backend below.
        std::string name = application_id_.empty() ? spec.id : application_id_;

        // No session bus counts as no watcher: the XEmbed icon needs none.
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        // Held only to be freed; the reason for a missing bus is not reported.
        GErrorPtr error(raw);
        if (bus && watcher_present(bus.get())) {
            auto tray = SniTray::create(bus.get(), std::move(spec), std::move(name), image->get());
            // A failure with a watcher present is returned as it is, without trying XEmbed.
            if (!tray) return std::unexpected(tray.error());
            return std::unique_ptr<TrayIcon>(std::move(*tray));
        }
        auto tray = XembedTray::create(std::move(spec), name, image->get());
        if (!tray) return std::unexpected(tray.error());
        return std::unique_ptr<TrayIcon>(std::move(*tray));
    }

private:
    std::string application_id_;
};

} // namespace

std::unique_ptr<TrayFactory> make_linux_tray_factory(std::string application_id) {
    return std::make_unique<LinuxTrayFactory>(std::move(application_id));
}

} // namespace velmora::linux_platform
