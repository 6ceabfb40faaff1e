/*
 * Plays the desktop's side of the StatusNotifier tray protocol: it owns the watcher name on the
 * session bus, lists the items that register, and calls them to read their properties and menus or
 * to click them. Incoming calls, signals and replies arrive as GLib callbacks that fill Impl, and
 * they run while the main context is pumped. start() sets up the connection, the watcher object,
 * the signal subscriptions and then the name, and hands out a TrayHost only when the name is
 * owned. Requests to an item pump the same context until the reply is there.
 */
#include "support/tray_host.hpp"

#include "platform/linux/gobject_ptr.hpp"

#include <algorithm>
#include <utility>

#include <gio/gio.h>

#include "support/child_process.hpp"

namespace velmora::testing_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The path taken for an item that registers with a bus name alone.
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";

// GDBus checks incoming calls against this description, so method_call() and get_property() meet
// only the methods and properties declared here.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
)xml";

using VariantPtr = linux_platform::GVariantPtr;
using ErrorPtr = linux_platform::GErrorPtr;

// Takes ownership of `raw` and frees it; the message is copied into the result first.
std::string take_error(GError* raw) {
    ErrorPtr error(raw);
    return error ? error->message : "unknown error";
}

// `array` has the type a(iiay): width, height and pixel bytes for each picture. The bytes are
// copied as received, because the pointer to them belongs to the variant; an entry without bytes
// gives an empty vector.
std::vector<TrayPixmap> pixmaps_of(GVariant* array) {
    std::vector<TrayPixmap> out;
    const gsize n = g_variant_n_children(array);
    for (gsize i = 0; i < n; ++i) {
        VariantPtr entry(g_variant_get_child_value(array, i));
        TrayPixmap pixmap;
        gint32 w = 0;
        gint32 h = 0;
        g_variant_get_child(entry.get(), 0, "i", &w);
        g_variant_get_child(entry.get(), 1, "i", &h);
        pixmap.width = w;
        pixmap.height = h;
        VariantPtr bytes(g_variant_get_child_value(entry.get(), 2));
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
        pixmap.argb.assign(data, data + size);
        out.push_back(std::move(pixmap));
    }
    return out;
}

// A missing key and a value that is not a string both give an empty string. "&s" only borrows the
// text from `dict`, so it is copied before returning.
std::string string_in(GVariant* dict, const char* key) {
    const gchar* s = nullptr;
    return g_variant_lookup(dict, key, "&s", &s) ? std::string(s) : std::string();
}

// Reads one dbusmenu node of type (ia{sv}av), which holds id, properties and children, and
// recurses into the children. A property that is absent or of another type leaves the default of
// TrayMenuNode in place.
TrayMenuNode node_of(GVariant* layout) {
    TrayMenuNode node;
    g_variant_get_child(layout, 0, "i", &node.id);
    VariantPtr props(g_variant_get_child_value(layout, 1));
    const gchar* s = nullptr;
    gboolean b = FALSE;
    gint32 i = 0;
    if (g_variant_lookup(props.get(), "type", "&s", &s)) node.type = s;
    if (g_variant_lookup(props.get(), "label", "&s", &s)) node.label = s;
    if (g_variant_lookup(props.get(), "enabled", "b", &b)) node.enabled = b != FALSE;
    if (g_variant_lookup(props.get(), "visible", "b", &b)) node.visible = b != FALSE;
    if (g_variant_lookup(props.get(), "toggle-type", "&s", &s)) node.toggle_type = s;
    if (g_variant_lookup(props.get(), "toggle-state", "i", &i)) node.toggle_state = i;
    VariantPtr children(g_variant_get_child_value(layout, 2));
    const gsize n = g_variant_n_children(children.get());
    for (gsize k = 0; k < n; ++k) {
        VariantPtr boxed(g_variant_get_child_value(children.get(), k));
        // The children array holds variants, so each child must be unboxed before it has the node
        // type that the recursion reads.
        VariantPtr child(g_variant_get_variant(boxed.get()));
        node.children.push_back(node_of(child.get()));
    }
    return node;
}

// Searches depth first in menu order, so the first of two equal labels wins. Id 0 is the menu's
// root and never matches. The result points into `node`'s tree and is valid only as long as that
// tree.
const TrayMenuNode* find_label(const TrayMenuNode& node, std::string_view label) {
    if (node.id != 0 && node.label == label) return &node;
    for (const auto& child : node.children)
        if (const auto* found = find_label(child, label)) return found;
    return nullptr;
}

} // namespace

// The state that the GLib callbacks share with TrayHost. GLib holds its address as user data, so
// it must stay at one place on the heap while the callbacks are registered.
struct TrayHost::Impl {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint owner_id = 0;
    guint menu_signals_id = 0;
    guint name_changes_id = 0;
    // Set by the name callbacks; start() pumps until one of the two flags is true.
    bool acquired = false;
    bool lost = false;
    std::vector<RegisteredTrayItem> items;
    std::uint64_t menu_updates = 0;

    // Everything that needs the connection is released before the connection is closed. An id of 0
    // or a null pointer marks a step that start() did not reach, so a partly built Impl can be
    // destroyed as well.
    ~Impl() {
        if (owner_id != 0) g_bus_unown_name(owner_id);
        if (menu_signals_id != 0) g_dbus_connection_signal_unsubscribe(bus, menu_signals_id);
        if (name_changes_id != 0) g_dbus_connection_signal_unsubscribe(bus, name_changes_id);
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        if (bus) {
            // Leave the bus at once, so that the watcher name is free for the
            // next host and the items see it go.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node) g_dbus_node_info_unref(node);
    }

    // The outcome of one call: once `done` is set, either `reply` is filled or `error` says why
    // not.
    struct Answer {
        bool done = false;
        VariantPtr reply;
        std::string error;
    };

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the shared_ptr that call() allocated for this callback, so it is deleted on
        // return.
        std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
        GError* raw = nullptr;
        (*answer)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        if (!(*answer)->reply) (*answer)->error = take_error(raw);
        (*answer)->done = true;
    }

    // An asynchronous call, waited for by pumping the main context: a
    // blocking call would starve an item that lives in this process.
    Result<VariantPtr> call(const std::string& bus_name, const std::string& path, const char* iface,
                            const char* method, GVariant* params, const GVariantType* reply_type,
                            std::chrono::milliseconds timeout) {
        // Shared with on_answer(), so that a reply arriving after this method has given up still
        // writes into live memory.
        auto answer = std::make_shared<Answer>();
        // The call takes over the floating reference of `params`, so callers pass a fresh
        // g_variant_new() result and do not free it. A null `reply_type` accepts a reply of any
        // type.
        g_dbus_connection_call(bus, bus_name.c_str(), path.c_str(), iface, method, params, reply_type,
                               G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &on_answer,
                               new std::shared_ptr<Answer>(answer));
        // The bus times the call out itself; the margin only guards the pump.
        pump_until([&] { return answer->done; }, timeout + 2s);
        if (!answer->done) return fail(std::string(method) + ": no answer");
        if (!answer->reply) return fail(std::string(method) + ": " + answer->error);
        return std::move(answer->reply);
    }

    // Serves both registration methods. Registering a host changes nothing and just gets the empty
    // reply at the end.
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            RegisteredTrayItem item;
            item.service = service;
            item.sender = sender;
            // An item names itself by a bus name or by an object path on the
            // calling connection. Some items send "<bus name>/<path>"; it is
            // understood here so that a test can point out that form itself.
            const std::string_view text(service);
            const auto slash = text.find('/');
            // For a caller ":1.42", "/Item" gives bus name ":1.42" and path "/Item"; ":1.42/Item"
            // is split into the same pair; "org.example.Item" keeps that name and gets the default
            // path.
            if (slash == 0) {
                item.bus_name = sender;
                item.object_path = service;
            } else if (slash != std::string_view::npos) {
                item.bus_name = std::string(text.substr(0, slash));
                item.object_path = std::string(text.substr(slash));
            } else {
                item.bus_name = service;
                item.object_path = kDefaultItemPath;
            }
            // The pair of bus name and path identifies an item: registering it again adds nothing
            // and sends no signal. The same program under its unique name and under a well-known
            // name counts as two items.
            const bool known = std::any_of(self->items.begin(), self->items.end(), [&](const auto& other) {
                return other.bus_name == item.bus_name && other.object_path == item.object_path;
            });
            if (!known) {
                // Built before `item` is moved into the list, which would leave its strings
                // unspecified.
                const std::string signal_arg = item.bus_name + item.object_path;
                self->items.push_back(std::move(item));
                g_dbus_connection_emit_signal(self->bus, nullptr, kWatcherPath, kWatcherName,
                                              "StatusNotifierItemRegistered",
                                              g_variant_new("(s)", signal_arg.c_str()), nullptr);
            }
        }
        // Every call needs a reply, or the caller would wait until its own timeout; null stands
        // for an empty one.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Answers from the current state, and GDBus takes over the returned variant. The last return
    // serves ProtocolVersion, the one declared property left.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view property(name);
        if (property == "RegisteredStatusNotifierItems") {
            GVariantBuilder b;
            // Opening the builder with the type "as" makes an empty item list a valid empty array.
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& item : self->items)
                g_variant_builder_add(&b, "s", (item.bus_name + item.object_path).c_str());
            return g_variant_builder_end(&b);
        }
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        return g_variant_new_int32(0);
    }

    static void on_menu_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant*, gpointer data) {
        const std::string_view name(signal);
        // Both signals go into one counter, so a test can see that a menu changed but not in which
        // of the two ways.
        if (name == "LayoutUpdated" || name == "ItemsPropertiesUpdated") ++static_cast<Impl*>(data)->menu_updates;
    }

    // An item is forgotten when its bus name leaves the bus.
    static void on_name_change(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const gchar* name = nullptr;
        const gchar* old_owner = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
        // NameOwnerChanged also reports names that appear or change hands; only an empty new owner
        // means that the name is gone.
        if (new_owner[0] != '\0') return;
        // The name compared is the one the item registered under. An item registered by a
        // well-known name is therefore dropped when it gives that name up, even if its connection
        // stays open. Several items under one name all go, with a signal for each.
        std::erase_if(self->items, [&](const RegisteredTrayItem& item) {
            if (item.bus_name != name) return false;
            const std::string arg = item.bus_name + item.object_path;
            g_dbus_connection_emit_signal(self->bus, nullptr, kWatcherPath, kWatcherName,
                                          "StatusNotifierItemUnregistered", g_variant_new("(s)", arg.c_str()),
                                          nullptr);
            return true;
        });
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->acquired = true; }
    static void on_lost(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->lost = true; }
};

TrayHost::TrayHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because deleting it needs the full type.
TrayHost::~TrayHost() = default;

// Each early return destroys the Impl built so far, which undoes the steps already taken. A
// connection opened by address needs the message bus flag to introduce itself to the bus and get a
// unique name.
Result<std::unique_ptr<TrayHost>> TrayHost::start(std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!address) return fail("tray host: no session bus: " + take_error(raw));
    // A connection of its own, not the process's shared one: to the items
    // the host is a separate peer, as the desktop shell is.
    impl->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    if (!impl->bus) return fail("tray host: cannot connect to the session bus: " + take_error(raw));

    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
    if (!impl->node) return fail("tray host: " + take_error(raw));
    // There is no setter, since the declared properties are all read-only.
    static const GDBusInterfaceVTable vtable{&Impl::method_call, &Impl::get_property, nullptr, {}};
    // The object and the subscriptions are in place before the name is requested, so an item that
    // registers as soon as the name appears is served, and its leaving is noticed.
    impl->object_id = g_dbus_connection_register_object(impl->bus, kWatcherPath, impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &raw);
    if (impl->object_id == 0) return fail("tray host: " + take_error(raw));

    // No sender or path is given, so menu signals from any peer on the bus are counted, not just
    // those of registered items.
    impl->menu_signals_id = g_dbus_connection_signal_subscribe(impl->bus, nullptr, kMenuInterface, nullptr, nullptr,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_menu_signal,
                                                               impl.get(), nullptr);
    impl->name_changes_id = g_dbus_connection_signal_subscribe(
        impl->bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_name_change, impl.get(), nullptr);

    // Queued rather than refused: a host that just left may not have been
    // dropped by the bus yet.
    impl->owner_id = g_bus_own_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  &Impl::on_acquired, &Impl::on_lost, impl.get(), nullptr);
    Impl* raw_impl = impl.get();
    pump_until([raw_impl] { return raw_impl->acquired || raw_impl->lost; }, timeout);
    if (!impl->acquired) return fail("tray host: could not own " + std::string(kWatcherName));
    return std::unique_ptr<TrayHost>(new TrayHost(std::move(impl)));
}

// A copy, which later registrations and departures do not change.
std::vector<RegisteredTrayItem> TrayHost::items() const { return impl_->items; }

// Returns at once when an item is already there; with several, the one that registered first of
// those still present.
std::optional<RegisteredTrayItem> TrayHost::wait_for_item(std::chrono::milliseconds timeout) {
    Impl* impl = impl_.get();
    if (!pump_until([impl] { return !impl->items.empty(); }, timeout)) return std::nullopt;
    return impl->items.front();
}

// Also true at once when no item has registered yet, so a test of an item's departure must first
// wait for it to arrive.
bool TrayHost::wait_until_no_items(std::chrono::milliseconds timeout) {
    Impl* impl = impl_.get();
    return pump_until([impl] { return impl->items.empty(); }, timeout);
}

// One GetAll call fetches everything. A property that the item leaves out, or sends with another
// type, is no error: its field stays empty or at its default.
Result<TrayItemProperties> TrayHost::properties(const RegisteredTrayItem& item, std::chrono::milliseconds timeout) {
    auto reply = impl_->call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", kItemInterface), G_VARIANT_TYPE("(a{sv})"), timeout);
    if (!reply) return std::unexpected(reply.error());
    VariantPtr dict(g_variant_get_child_value(reply->get(), 0));
    TrayItemProperties props;
    props.category = string_in(dict.get(), "Category");
    props.id = string_in(dict.get(), "Id");
    props.title = string_in(dict.get(), "Title");
    props.status = string_in(dict.get(), "Status");
    if (VariantPtr pixmaps{g_variant_lookup_value(dict.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)"))})
        props.icon_pixmaps = pixmaps_of(pixmaps.get());
    if (VariantPtr tooltip{g_variant_lookup_value(dict.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))}) {
        const gchar* s = nullptr;
        // The tooltip holds icon name, pixmaps, title and description in this order. `s` borrows
        // from the variant and is reused, so each text is copied into `props` before the next
        // read.
        g_variant_get_child(tooltip.get(), 0, "&s", &s);
        props.tooltip_icon_name = s;
        VariantPtr pixmaps(g_variant_get_child_value(tooltip.get(), 1));
        props.tooltip_pixmaps = pixmaps_of(pixmaps.get());
        g_variant_get_child(tooltip.get(), 2, "&s", &s);
        props.tooltip_title = s;
        g_variant_get_child(tooltip.get(), 3, "&s", &s);
        props.tooltip_description = s;
    }
    gboolean is_menu = FALSE;
    if (g_variant_lookup(dict.get(), "ItemIsMenu", "b", &is_menu)) props.item_is_menu = is_menu != FALSE;
    const gchar* menu = nullptr;
    // "&o" accepts only an object path, so a Menu sent as a plain string leaves menu_path
    // untouched.
    if (g_variant_lookup(dict.get(), "Menu", "&o", &menu)) props.menu_path = menu;
    return props;
}

// Success means that the item answered without an error; what the reply holds is not looked at.
Status TrayHost::activate(const RegisteredTrayItem& item, int x, int y, std::chrono::milliseconds timeout) {
    auto reply = impl_->call(item.bus_name, item.object_path, kItemInterface, "Activate", g_variant_new("(ii)", x, y),
                             nullptr, timeout);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Status TrayHost::secondary_activate(const RegisteredTrayItem& item, int x, int y, std::chrono::milliseconds timeout) {
    auto reply = impl_->call(item.bus_name, item.object_path, kItemInterface, "SecondaryActivate",
                             g_variant_new("(ii)", x, y), nullptr, timeout);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// Makes two calls, one for the path in the Menu property and one for the layout found there. Each
// gets the full `timeout`, so the whole may take twice as long.
Result<TrayMenuNode> TrayHost::menu_layout(const RegisteredTrayItem& item, std::chrono::milliseconds timeout) {
    auto menu = impl_->call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kItemInterface, "Menu"), G_VARIANT_TYPE("(v)"), timeout);
    if (!menu) return std::unexpected(menu.error());
    VariantPtr boxed(g_variant_get_child_value(menu->get(), 0));
    VariantPtr path(g_variant_get_variant(boxed.get()));
    // The property's box can hold any type, and g_variant_get_string() must be given a string-like
    // one.
    if (!g_variant_is_of_type(path.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return fail("the item's Menu property is not an object path");
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list of names asks for all
    // properties.
    auto layout = impl_->call(item.bus_name, g_variant_get_string(path.get(), nullptr), kMenuInterface, "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                              G_VARIANT_TYPE("(u(ia{sv}av))"), timeout);
    if (!layout) return std::unexpected(layout.error());
    // Child 0 of the reply is the layout's revision, which is not used; child 1 is the root node.
    VariantPtr root(g_variant_get_child_value(layout->get(), 1));
    return node_of(root.get());
}

// Reads the layout afresh so that the label is matched to the item's current id. With the two
// calls inside menu_layout() this makes four calls, each with the full `timeout`: 5 s given can
// become about 20 s.
Status TrayHost::click_menu_item(const RegisteredTrayItem& item, std::string_view label,
                                 std::chrono::milliseconds timeout) {
    auto props = properties(item, timeout);
    if (!props) return std::unexpected(props.error());
    auto root = menu_layout(item, timeout);
    if (!root) return std::unexpected(root.error());
    // Only id and label are compared, so a disabled or hidden entry is found and clicked too.
    const TrayMenuNode* node = find_label(*root, label);
    if (!node) return fail("no menu item labelled \"" + std::string(label) + "\"");
    // The event carries the node's id, the event name, a placeholder value and the timestamp 0.
    auto reply = impl_->call(item.bus_name, props->menu_path, kMenuInterface, "Event",
                             g_variant_new("(isvu)", node->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                             timeout);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// The count runs from start() and never goes back, so compare two readings to see whether a step
// caused an update.
std::uint64_t TrayHost::menu_update_signals() const { return impl_->menu_updates; }

} // namespace velmora::testing_support
