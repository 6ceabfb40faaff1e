// Pieces both tray backends share: the icon image, owning handles for D-Bus
// registrations, and the one way a tray handler of the shell is called from a
// GLib callback. Main thread only.
#pragma once

#include "platform/call_tray_handler.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "core/diagnostics.hpp"
#include "core/error.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform::tray_detail {

// Decodes the icon's PNG bytes. No bytes give a null image: the icon is then
// shown without one.
Result<GObjectPtr<GdkPixbuf>> decode_icon_png(const std::vector<std::uint8_t>& png);

std::string no_check_item_message(std::string_view item_id);

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const {
        if (info) g_dbus_node_info_unref(info);
    }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// Parses introspection data compiled into the program; a failure is a bug,
// reported as an error all the same.
Result<NodeInfoPtr> parse_introspection(const char* xml);

// An object exported on a connection; unexported when this goes.
class ExportedObject {
public:
    ExportedObject() = default;
    ExportedObject(GDBusConnection* bus, guint id) : bus_(GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus)))), id_(id) {}
    ExportedObject(ExportedObject&& other) noexcept : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
    ExportedObject& operator=(ExportedObject&& other) noexcept {
        if (this != &other) {
            reset();
            bus_ = std::move(other.bus_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~ExportedObject() { reset(); }

private:
    void reset() {
        if (bus_ && id_ != 0) g_dbus_connection_unregister_object(bus_.get(), id_);
        id_ = 0;
        bus_.reset();
    }

    GObjectPtr<GDBusConnection> bus_;
    guint id_ = 0;
};

// Exports interface `iface` of `node` at `path`, dispatching to `vtable` with
// `self`, on the caller's (the main) context.
Result<ExportedObject> export_object(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* iface,
                                     const GDBusInterfaceVTable& vtable, void* self);

} // namespace velmora::linux_platform::tray_detail
