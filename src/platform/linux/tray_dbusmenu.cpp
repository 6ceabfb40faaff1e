/*
 * Serves a flat tray menu over D-Bus and turns the user's clicks into handler calls. create()
 * parses the introspection XML and exports the object; GDBus then calls Dispatch, which answers
 * from items_ and collects the ids that were clicked. After the reply those ids go to choose(),
 * which toggles check marks, flushes the connection and runs the handler. Changes made by the
 * program through set_checked() share change_mark() with the clicks, so both raise revision_ and
 * emit the same signals. A menu id is the item's index in items_ plus one, so that list must keep
 * its order and length once the menu exists.
 */
#include "platform/linux/tray_dbusmenu.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

namespace velmora::linux_platform {
namespace {

// Must equal the interface name in the XML below: signals go out under this constant, while
// incoming calls are matched against the XML.
constexpr const char* kInterface = "com.canonical.dbusmenu";
// No item can have this id, because item ids start at 1. As the parent in LayoutUpdated it tells
// the host that the whole menu should be read again.
constexpr std::int32_t kRootId = 0;

// GDBus refuses calls whose method or argument types are not declared here, so the format strings
// in answer() and the branches in get_property() have to change together with this text.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>
)xml";

// dbusmenu reads a single underscore as the mark of a mnemonic. The menu has
// no keyboard accelerators, so every underscore is doubled to show as typed.
std::string escape_label(std::string_view text) {
    // "Open_file" becomes "Open__file". The reserve covers the text without underscores; each one
    // found may make the string grow past it.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// The "&s" format lends a pointer into `strings`, and emplace_back copies the text, so the result
// does not depend on the variant staying alive.
std::vector<std::string> string_list(GVariant* strings) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, strings);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

// An empty array gives an empty list, which GetGroupProperties takes as a request for every node.
std::vector<std::int32_t> int_list(GVariant* ints) {
    std::vector<std::int32_t> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, ints);
    gint32 i = 0;
    while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
    return out;
}

// The result is a floating reference that the enclosing g_variant_new call takes over. The type is
// fixed before anything is added, so an empty list still gives a valid empty "ai"; without it the
// builder could not infer an element type.
GVariant* int_array(const std::vector<std::int32_t>& ints) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
    for (auto i : ints) g_variant_builder_add(&b, "i", i);
    return g_variant_builder_end(&b);
}

// The properties of one node, limited to `names` unless that is empty.
// Defaults are sent explicitly: hosts differ in which defaults they assume.
GVariant* properties_of(const TrayMenuItem* item, const std::vector<std::string>& names) {
    // The caller gets a floating reference. Names that the node does not have are left out without
    // an error, so the dictionary may be empty.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // `make` runs only for a wanted key: a floating variant built and then not added would have no
    // owner to free it. With names {"label"} on a standard item, only the label text is escaped
    // and allocated.
    auto put = [&](const char* key, auto make) {
        if (names.empty() || std::find(names.begin(), names.end(), key) != names.end())
            g_variant_builder_add(&b, "{sv}", key, make());
    };
    // A null item stands for the root here, so callers must rule out unknown ids with known()
    // first; otherwise an unknown id would be described as a submenu.
    if (!item) {
        put("children-display", [] { return g_variant_new_string("submenu"); });
    } else if (item->kind == TrayMenuItem::Kind::Separator) {
        put("type", [] { return g_variant_new_string("separator"); });
        put("visible", [] { return g_variant_new_boolean(TRUE); });
    } else {
        put("type", [] { return g_variant_new_string("standard"); });
        put("label", [&] { return g_variant_new_string(escape_label(item->text).c_str()); });
        put("enabled", [&] { return g_variant_new_boolean(item->enabled); });
        put("visible", [] { return g_variant_new_boolean(TRUE); });
        // The toggle keys exist for check items alone, so a GetProperty call for "toggle-state" on
        // a standard item ends in "unknown property".
        if (item->kind == TrayMenuItem::Kind::Check) {
            put("toggle-type", [] { return g_variant_new_string("checkmark"); });
            put("toggle-state", [&] { return g_variant_new_int32(item->checked ? 1 : 0); });
        }
    }
    return g_variant_builder_end(&b);
}

// Returning an error consumes the invocation, so a caller has to leave answer() right after this
// and must not reply a second time.
void return_invalid(GDBusMethodInvocation* invocation, const char* message) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, message);
}

} // namespace

// Nested in DbusMenu so that these static functions, which fit GDBus's C callback signatures, can
// reach its private members.
struct DbusMenu::Dispatch {
    // Builds the (id, properties, children) triple of a node, calling itself for the children of
    // the root. Items have no submenus, so the recursion ends after one level whatever depth was
    // asked for. With three items, id 0 and depth -1 give the root holding nodes 1, 2 and 3; id 2
    // gives that item with an empty child list.
    static GVariant* layout_of(DbusMenu& menu, std::int32_t menu_id, std::int32_t depth,
                               const std::vector<std::string>& names) {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (menu_id == kRootId && depth != 0) {
            // A negative depth means no limit and is passed on unchanged. Depth 1 becomes 0 for
            // the children, and depth 0 skips this block, giving the node alone.
            const std::int32_t below = depth > 0 ? depth - 1 : depth;
            for (std::size_t i = 0; i < menu.items_.size(); ++i)
                g_variant_builder_add(&children, "v",
                                      layout_of(menu, static_cast<std::int32_t>(i + 1), below, names));
        }
        return g_variant_new("(i@a{sv}@av)", menu_id, properties_of(menu.item_by_menu_id(menu_id), names),
                             g_variant_builder_end(&children));
    }

    // item_by_menu_id() returns null for the root as well as for unknown ids; this check tells the
    // two apart.
    static bool known(DbusMenu& menu, std::int32_t menu_id) {
        return menu_id == kRootId || menu.item_by_menu_id(menu_id) != nullptr;
    }

    // Answers `invocation`; returns the ids chosen with "clicked", which are
    // acted on only after the reply is on its way, so that a slow handler
    // never keeps the desktop's tray waiting.
    static std::vector<std::int32_t> answer(DbusMenu& menu, std::string_view method, GVariant* params,
                                            GDBusMethodInvocation* invocation) {
        std::vector<std::int32_t> clicked;
        if (method == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = 0;
            GVariant* names_v = nullptr;
            g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
            // "@as" hands out a new reference. The owner drops it on each way out, including the
            // early return for an unknown parent.
            GVariantPtr names_owned(names_v);
            if (!known(menu, parent)) {
                return_invalid(invocation, "unknown menu item");
                return clicked;
            }
            GVariant* layout = layout_of(menu, parent, depth, string_list(names_v));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu.revision_, layout));
        } else if (method == "GetGroupProperties") {
            GVariant* ids_v = nullptr;
            GVariant* names_v = nullptr;
            g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
            GVariantPtr ids_owned(ids_v);
            GVariantPtr names_owned(names_v);
            auto ids = int_list(ids_v);
            // No ids means all nodes, the root included: with three items the list becomes 0, 1,
            // 2, 3.
            if (ids.empty()) {
                for (std::int32_t i = 0; i <= static_cast<std::int32_t>(menu.items_.size()); ++i) ids.push_back(i);
            }
            auto names = string_list(names_v);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            for (auto id : ids) {
                // Unknown ids are skipped instead of failing the call, so the reply may hold fewer
                // entries than were asked for. GetProperty, which asks about a single node,
                // reports an error instead.
                if (!known(menu, id)) continue;
                g_variant_builder_add(&b, "(i@a{sv})", id, properties_of(menu.item_by_menu_id(id), names));
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        } else if (method == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            if (!known(menu, id)) {
                return_invalid(invocation, "unknown menu item");
                return clicked;
            }
            // The dictionary comes back floating. Sinking it gives the owner a real reference,
            // which it can then release.
            GVariantPtr props(g_variant_ref_sink(properties_of(menu.item_by_menu_id(id), {name})));
            // The property was filtered by name above, so a null value means that this kind of
            // node has no such property.
            GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
            if (!value) {
                return_invalid(invocation, "unknown property");
                return clicked;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (method == "Event") {
            gint32 id = 0;
            const gchar* event_id = nullptr;
            // Only the id and the event name are read; the data and timestamp arguments play no
            // part in the choice.
            g_variant_get_child(params, 0, "i", &id);
            g_variant_get_child(params, 1, "&s", &event_id);
            if (!known(menu, id)) {
                return_invalid(invocation, "unknown menu item");
                return clicked;
            }
            // Any other event on a known node gets an empty reply and has no effect. The root
            // passes known() too, so a click on id 0 can get this far; choose() drops it.
            if (std::string_view(event_id) == "clicked") clicked.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (method == "EventGroup") {
            GVariant* events_v = nullptr;
            g_variant_get(params, "(@a(isvu))", &events_v);
            GVariantPtr events(events_v);
            std::vector<std::int32_t> errors;
            const gsize count = g_variant_n_children(events_v);
            for (gsize i = 0; i < count; ++i) {
                GVariantPtr event(g_variant_get_child_value(events_v, i));
                gint32 id = 0;
                const gchar* event_id = nullptr;
                g_variant_get_child(event.get(), 0, "i", &id);
                g_variant_get_child(event.get(), 1, "&s", &event_id);
                // One bad id does not stop the others: with two items, clicks on 1, 9 and 2 report
                // 9 in idErrors and still carry out 1 and 2.
                if (!known(menu, id)) {
                    errors.push_back(id);
                } else if (std::string_view(event_id) == "clicked") {
                    clicked.push_back(id);
                }
            }
            // The call fails as a whole only if every event named an unknown node. An empty group
            // is no error and gets an empty idErrors list.
            if (count > 0 && errors.size() == count) {
                clicked.clear();
                return_invalid(invocation, "unknown menu items");
                return clicked;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", int_array(errors)));
        } else if (method == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(params, "(i)", &id);
            if (!known(menu, id)) {
                return_invalid(invocation, "unknown menu item");
                return clicked;
            }
            // The menu never changes behind the host's back: nothing to update.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (method == "AboutToShowGroup") {
            GVariant* ids_v = nullptr;
            g_variant_get(params, "(@ai)", &ids_v);
            GVariantPtr ids_owned(ids_v);
            std::vector<std::int32_t> errors;
            // Unknown ids go into the second array of the reply. The first, the nodes that need an
            // update, stays empty for the same reason as in AboutToShow.
            for (auto id : int_list(ids_v))
                if (!known(menu, id)) errors.push_back(id);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai@ai)", int_array({}), int_array(errors)));
        } else {
            // The "%s" needs a terminated string, which a string_view does not promise, hence the
            // temporary std::string.
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "unknown method %s", std::string(method).c_str());
        }
        return clicked;
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer self) noexcept {
        // `self` is the pointer that create() gave to export_object(). No C++ exception may pass
        // through GLib's C frames, and this function is noexcept, so each step that allocates sits
        // in a try block of its own.
        auto& menu = *static_cast<DbusMenu*>(self);
        std::vector<std::int32_t> clicked;
        try {
            clicked = answer(menu, method, params, invocation);
        } catch (const std::exception&) {
            // Only allocation can throw in answer(), and it does so before
            // the invocation is answered.
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NO_MEMORY,
                                                          "out of memory");
            return;
        }
        // Past this point the reply has been handed over. A failure in choose() can therefore only
        // be logged, not returned to the caller. The menu must not be used after choose() either,
        // as the handler may have destroyed it.
        if (clicked.empty()) return;
        try {
            menu.choose(clicked);
        } catch (const std::exception&) {
            write_diagnostic_line("[tray] could not act on a menu choice: out of memory");
        }
    }

    // Each property declared in the XML has a branch here, and its variant type must match the
    // declared one. For any other name the error is set and null returned, which is how GDBus
    // expects a failed read.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer) noexcept {
        const std::string_view property(name);
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
        return nullptr;
    }
};

// The menu takes its own reference to the connection, so it can still emit signals if the caller
// lets go of `bus`.
DbusMenu::DbusMenu(GDBusConnection* bus, std::vector<TrayMenuItem> items,
                   std::function<void(const std::string&)> on_menu)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), items_(std::move(items)), on_menu_(std::move(on_menu)) {}

// Members are destroyed in reverse order of declaration, so exported_ goes first and unregisters
// the object while the items, the handler and the connection still exist. Keep it the last member.
DbusMenu::~DbusMenu() = default;

Result<std::unique_ptr<DbusMenu>> DbusMenu::create(GDBusConnection* bus, std::vector<TrayMenuItem> items,
                                                   std::function<void(const std::string&)> on_menu) {
    // The object is on the heap before it is exported because its address becomes the callbacks'
    // `self`. Moving the unique_ptr to the caller leaves that address unchanged.
    std::unique_ptr<DbusMenu> menu(new DbusMenu(bus, std::move(items), std::move(on_menu)));
    auto node = tray_detail::parse_introspection(kIntrospection);
    if (!node) return std::unexpected(node.error());
    menu->node_ = std::move(*node);
    static const GDBusInterfaceVTable vtable{&Dispatch::method_call, &Dispatch::get_property, nullptr, {}};
    // interfaces[0] is the one interface the XML declares. node_ is filled in beforehand so that
    // the interface description belongs to the menu. If the export fails, the unfinished menu is
    // destroyed on return.
    auto exported = tray_detail::export_object(bus, kObjectPath, menu->node_->interfaces[0], vtable, menu.get());
    if (!exported) return std::unexpected(exported.error());
    menu->exported_ = std::move(*exported);
    return menu;
}

TrayMenuItem* DbusMenu::item_by_menu_id(std::int32_t menu_id) {
    // The lower bound matters for id 0, which would otherwise index one before the start. With
    // three items, id 3 gives items_[2], and ids 0, -1 and 4 give null.
    if (menu_id < 1 || static_cast<std::size_t>(menu_id) > items_.size()) return nullptr;
    return &items_[static_cast<std::size_t>(menu_id - 1)];
}

// Items of other kinds never match, even with the same id. If two check items share an id, the
// first one is used.
TrayMenuItem* DbusMenu::check_item(const std::string& item_id) {
    for (auto& item : items_)
        if (item.kind == TrayMenuItem::Kind::Check && item.id == item_id) return &item;
    return nullptr;
}

Result<bool> DbusMenu::is_checked(const std::string& item_id) const {
    // check_item() has no const form; the cast only allows the lookup, and nothing is changed
    // through the pointer.
    auto* item = const_cast<DbusMenu*>(this)->check_item(item_id);
    if (!item) return fail(tray_detail::no_check_item_message(item_id));
    return item->checked;
}

Status DbusMenu::set_checked(const std::string& item_id, bool checked) {
    auto* item = check_item(item_id);
    if (!item) return fail(tray_detail::no_check_item_message(item_id));
    // The distance from the start of the vector is the index: the third item has index 2 and so
    // menu id 3. Setting the state an item already has sends no signal. The menu handler is not
    // called from here, only for the user's clicks.
    if (item->checked != checked) change_mark(static_cast<std::int32_t>(item - items_.data()) + 1, checked);
    return {};
}

void DbusMenu::change_mark(std::int32_t menu_id, bool checked) {
    // `menu_id` must name an existing item, since the pointer is not checked. Both callers found
    // the item before calling.
    item_by_menu_id(menu_id)->checked = checked;
    ++revision_;
    // Hosts differ in which of the two they follow: some refresh the changed
    // properties, others fetch the whole layout again.
    GVariantBuilder props;
    // Only the changed key is sent, as an int32 like the one properties_of() gives, so a host sees
    // the same type in the signal and in a read.
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(checked ? 1 : 0));
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", menu_id, g_variant_builder_end(&props));
    // A closed connection is the only failure; nobody could hear the signal.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, kInterface, "ItemsPropertiesUpdated",
                                  g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                                g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
                                  nullptr);
    // Carries the revision already raised above, the same number the next GetLayout returns. The
    // first change after create() announces 2.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, kRootId), nullptr);
}

void DbusMenu::choose(const std::vector<std::int32_t>& menu_ids) {
    std::vector<std::string> chosen;
    for (auto menu_id : menu_ids) {
        auto* item = item_by_menu_id(menu_id);
        // A click can arrive for an item that is disabled, or for a separator or the root, since
        // answer() only checks that the id is known. Such clicks are dropped here.
        if (!item || item->kind == TrayMenuItem::Kind::Separator || !item->enabled) continue;
        // The mark shows the requested state before the handler runs.
        if (item->kind == TrayMenuItem::Kind::Check) change_mark(menu_id, !item->checked);
        chosen.push_back(item->id);
    }
    // The handler may end the process ("quit"): the tray's answer must be on
    // the wire first, or the tray reports a failed click.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    // The handler may destroy this menu: from here on only locals are used.
    auto handler = on_menu_;
    // All marks are changed before the first handler runs, so a handler that asks for the state of
    // any chosen item sees the new one. An id clicked twice in one group is toggled twice and
    // handled twice.
    for (const auto& id : chosen) call_tray_handler(handler, id);
}

} // namespace velmora::linux_platform
