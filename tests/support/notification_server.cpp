#include "support/notification_server.hpp"

#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"
#include "support/child_process.hpp"

namespace velmora::testing_support {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Version 1.2 of the protocol.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
)xml";

// NotificationClosed reason: closed by a call to CloseNotification.
constexpr guint32 kClosedByCall = 3;

std::string take_error(GError* raw) {
    linux_platform::GErrorPtr error(raw);
    return error ? error->message : "unknown error";
}

} // namespace

struct NotificationServer::Impl {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint owner_id = 0;
    bool acquired = false;
    bool lost = false;
    bool body_markup = true;
    std::uint32_t next_id = 1;
    std::vector<NotifyCall> calls;
    std::vector<std::uint32_t> closed;

    struct Held {
        GDBusConnection* connection;
        std::string sender;
        std::string method;
        linux_platform::GVariantPtr params;
        GDBusMethodInvocation* invocation;
    };
    bool holding = false;
    std::vector<Held> held;

    void answer_held() {
        holding = false;
        for (auto& h : std::exchange(held, {}))
            answer(h.connection, h.sender.c_str(), h.method, h.params.get(), h.invocation);
    }

    ~Impl() {
        answer_held();
        if (owner_id != 0) g_bus_unown_name(owner_id);
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        if (bus) {
            // Leave at once, so that the name is free for the next server.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node) g_dbus_node_info_unref(node);
    }

    void notify(const gchar* sender, GVariant* params, GDBusMethodInvocation* invocation) {
        NotifyCall call;
        call.sender = sender ? sender : "";
        const gchar* app_name = nullptr;
        const gchar* app_icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        GVariant* raw_actions = nullptr;
        GVariant* raw_hints = nullptr;
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary, &body,
                      &raw_actions, &raw_hints, &call.expire_timeout);
        linux_platform::GVariantPtr actions(raw_actions);
        linux_platform::GVariantPtr hints(raw_hints);
        call.app_name = app_name;
        call.app_icon = app_icon;
        call.summary = summary;
        call.body = body;

        GVariantIter iter;
        const gchar* text = nullptr;
        g_variant_iter_init(&iter, actions.get());
        while (g_variant_iter_next(&iter, "&s", &text)) call.actions.emplace_back(text);

        const gchar* key = nullptr;
        GVariant* raw_value = nullptr;
        g_variant_iter_init(&iter, hints.get());
        while (g_variant_iter_next(&iter, "{&sv}", &key, &raw_value)) {
            linux_platform::GVariantPtr value(raw_value);
            linux_platform::GCharPtr<gchar> printed(g_variant_print(value.get(), TRUE));
            call.hints[key] = printed.get();
        }

        // A replacement keeps the id it replaces, as the protocol says.
        call.id = call.replaces_id != 0 ? call.replaces_id : next_id++;
        const guint32 id = call.id;
        calls.push_back(std::move(call));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->holding) {
            self->held.push_back({connection, sender ? sender : "", method,
                                  linux_platform::GVariantPtr(g_variant_ref(params)), invocation});
            return;
        }
        self->answer(connection, sender, method, params, invocation);
    }

    void answer(GDBusConnection* connection, const gchar* sender, std::string_view name, GVariant* params,
                GDBusMethodInvocation* invocation) {
        if (name == "Notify") {
            notify(sender, params, invocation);
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(params, "(u)", &id);
            closed.push_back(id);
            g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, "NotificationClosed",
                                          g_variant_new("(uu)", id, kClosedByCall), nullptr);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "GetCapabilities") {
            // With body-markup the body is read as markup, which is what
            // makes a client's escaping visible in the recorded text.
            const gchar* caps[] = {"body", body_markup ? "body-markup" : nullptr, nullptr};
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@as)", g_variant_new_strv(caps, -1)));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "velmora-test-notifications", "velmora", "1.0", "1.2"));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       std::string(name).c_str());
        }
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->acquired = true; }
    static void on_lost(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->lost = true; }
};

NotificationServer::NotificationServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationServer::~NotificationServer() = default;

Result<std::unique_ptr<NotificationServer>> NotificationServer::start(BodyMarkup markup,
                                                                       std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->body_markup = markup == BodyMarkup::Read;
    GError* raw = nullptr;
    linux_platform::GCharPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!address) return fail("notification server: no session bus: " + take_error(raw));
    // A connection of its own, not the process's shared one: to a notifier
    // in this process the server is a separate peer, as a daemon is.
    impl->bus = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    if (!impl->bus) return fail("notification server: cannot connect to the session bus: " + take_error(raw));

    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
    if (!impl->node) return fail("notification server: " + take_error(raw));
    static const GDBusInterfaceVTable vtable{&Impl::method_call, nullptr, nullptr, {}};
    impl->object_id = g_dbus_connection_register_object(impl->bus, kPath, impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &raw);
    if (impl->object_id == 0) return fail("notification server: " + take_error(raw));

    // Queued rather than refused: a server that just left may not have been
    // dropped by the bus yet.
    impl->owner_id = g_bus_own_name_on_connection(impl->bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  &Impl::on_acquired, &Impl::on_lost, impl.get(), nullptr);
    Impl* raw_impl = impl.get();
    pump_until([raw_impl] { return raw_impl->acquired || raw_impl->lost; }, timeout);
    if (!impl->acquired) return fail("notification server: could not own " + std::string(kName));
    return std::unique_ptr<NotificationServer>(new NotificationServer(std::move(impl)));
}

std::vector<NotifyCall> NotificationServer::calls() const { return impl_->calls; }

std::vector<std::uint32_t> NotificationServer::closed() const { return impl_->closed; }

void NotificationServer::hold_answers() { impl_->holding = true; }

void NotificationServer::answer_again() { impl_->answer_held(); }

bool NotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    Impl* impl = impl_.get();
    return pump_until([impl, count] { return impl->calls.size() >= count; }, timeout);
}

} // namespace velmora::testing_support
