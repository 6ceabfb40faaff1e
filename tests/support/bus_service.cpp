/*
 * Puts a service on the session bus for a test and passes the calls it receives to a callback.
 * Starting goes in a fixed order: connect, register the object, then claim the name, so that a
 * client that sees the name also finds the object. GLib gets a plain pointer to the service as its
 * callback data, so the service must outlive the registration and the name, which the destructor
 * ends before it closes the connection.
 */
#include "support/bus_service.hpp"

#include "platform/linux/gobject_ptr.hpp"
#include "support/child_process.hpp"

namespace velmora::testing_support {
namespace {

// Takes ownership of `raw` and frees it on return, once the message has been copied. A null error
// gives a fixed text.
std::string take_error(GError* raw) {
    linux_platform::GErrorPtr error(raw);
    return error ? error->message : "unknown error";
}

} // namespace

Result<std::unique_ptr<BusService>> BusService::start(const std::string& name, const std::string& path,
                                                      const char* introspection, MethodCall on_call,
                                                      std::chrono::milliseconds timeout) {
    // An early return below destroys this half-built service; the destructor releases only what
    // was set.
    std::unique_ptr<BusService> service(new BusService());
    service->on_call_ = std::move(on_call);
    const std::string who = name + ": ";
    GError* raw = nullptr;
    linux_platform::GCharPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!address) return fail(who + "no session bus: " + take_error(raw));
    service->bus_ = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    if (!service->bus_) return fail(who + "cannot connect to the session bus: " + take_error(raw));

    service->node_ = g_dbus_node_info_new_for_xml(introspection, &raw);
    if (!service->node_) return fail(who + take_error(raw));
    static const GDBusInterfaceVTable vtable{&BusService::method_call, nullptr, nullptr, {}};
    // Only the document's first interface is served, so the XML must declare at least one.
    service->object_id_ = g_dbus_connection_register_object(service->bus_, path.c_str(),
                                                            service->node_->interfaces[0], &vtable, service.get(),
                                                            nullptr, &raw);
    if (service->object_id_ == 0) return fail(who + take_error(raw));

    service->owner_id_ = g_bus_own_name_on_connection(
        service->bus_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<BusService*>(data)->acquired_ = true; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<BusService*>(data)->lost_ = true; },
        service.get(), nullptr);
    BusService* raw_service = service.get();
    // The name callbacks run from the main context, so the flags change only while it is pumped.
    pump_until([raw_service] { return raw_service->acquired_ || raw_service->lost_; }, timeout);
    if (!service->acquired_) return fail(who + "could not own the name");
    return service;
}

BusService::~BusService() {
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    if (bus_) {
        // Closing explicitly disconnects now, even if something else still holds a reference.
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
}

void BusService::method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<BusService*>(data)->on_call_(sender, method, params, invocation);
}

} // namespace velmora::testing_support
