/*
 * Plays the desktop's notification service on the session bus and records what clients ask of it.
 * Each call enters through method_call(), which either queues it while `holding` is set or passes
 * it to answer(), where it is recorded, answered and, for a close, followed up with a signal.
 * answer_held() sends queued calls through the same answer(), so a held call is recorded only when
 * it is released. click() plays the user's part by sending signals. All this state lives in Impl
 * and is changed from the thread that pumps the main context.
 */
#include "support/notification_server.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"
#include "support/bus_service.hpp"
#include "support/child_process.hpp"

namespace velmora::testing_support {
namespace {

// Serves both as the bus name to own and as the interface name of the signals.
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

// NotificationClosed reasons: dismissed by the user, closed by a call to
// CloseNotification.
constexpr guint32 kDismissed = 2;
constexpr guint32 kClosedByCall = 3;

} // namespace

// The state behind the server, kept at one address because the handler given to BusService holds a
// raw pointer to it.
struct NotificationServer::Impl {
    bool body_markup = true;
    // Starts at 1 because a replaces_id of 0 means that nothing is replaced, so 0 cannot be an id.
    std::uint32_t next_id = 1;
    std::vector<NotifyCall> calls;
    // The ids clients passed to CloseNotification, in order; a click() adds nothing here.
    std::vector<std::uint32_t> closed;

    // While holding, method calls wait unanswered, as from a service that has
    // stopped answering, until answer_again().
    struct Held {
        // Copies, since the strings given to the handler need not outlive the call.
        std::string sender;
        std::string method;
        linux_platform::GVariantPtr params;
        // Owned until it is answered: each g_dbus_method_invocation_return function takes the
        // reference over, so every held entry must be answered exactly once.
        GDBusMethodInvocation* invocation;
    };
    bool holding = false;
    std::vector<Held> held;

    std::unique_ptr<BusService> service;  // last: its calls write to the members above

    // The body of a destructor runs before the members are destroyed, so `service` can still carry
    // the answers. When start() failed there is no service, but then nothing is held either and
    // answer() is not reached.
    ~Impl() { answer_held(); }

    void answer_held() {
        // Holding ends and the queue is emptied before the first answer, so the loop walks a list
        // of its own and no entry can be answered twice. The calls go out in the order they
        // arrived.
        holding = false;
        for (auto& h : std::exchange(held, {}))
            answer(h.sender.c_str(), h.method.c_str(), h.params.get(), h.invocation);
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
        // The & formats borrow strings from params, which are copied into `call` below; the @
        // formats return new references, which the two GVariantPtr release.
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
        // Each round yields a new reference to the value, so it is wrapped at once; the key is
        // borrowed.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &raw_value)) {
            linux_platform::GVariantPtr value(raw_value);
            // Printed with type annotations, so the text a test compares shows the type too: a
            // byte 1 becomes byte 0x01, and a string keeps its quotes.
            linux_platform::GCharPtr<gchar> printed(g_variant_print(value.get(), TRUE));
            call.hints[key] = printed.get();
        }

        // A replacement keeps the id it replaces, as the protocol says.
        call.id = call.replaces_id != 0 ? call.replaces_id : next_id++;
        // Read before the move below. For example, two new notifications get 1 and 2; one that
        // replaces 1 gets 1 again, and the next new one gets 3. Several recorded calls can thus
        // share an id.
        const guint32 id = call.id;
        calls.push_back(std::move(call));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    void method_call(const gchar* sender, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* invocation) {
        if (holding) {
            // The extra reference keeps the parameters alive after the handler returns. The
            // invocation is kept unanswered, so the client goes on waiting for its reply.
            held.push_back({sender ? sender : "", method, linux_platform::GVariantPtr(g_variant_ref(params)),
                            invocation});
            return;
        }
        answer(sender, method, params, invocation);
    }

    // Answers one call, either fresh from method_call() or released by answer_held(). Each branch
    // has to end by answering the invocation, or the client would wait until its own timeout.
    void answer(const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
        Impl* self = this;
        GDBusConnection* connection = service->connection();
        const std::string_view name(method);
        if (name == "Notify") {
            self->notify(sender, params, invocation);
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(params, "(u)", &id);
            self->closed.push_back(id);
            // Sent to every listener on the bus and before the reply, so the client receives the
            // signal first. The id is not checked against those handed out.
            g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, "NotificationClosed",
                                          g_variant_new("(uu)", id, kClosedByCall), nullptr);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "GetCapabilities") {
            // With body-markup the body is read as markup, which is what
            // makes a client's escaping visible in the recorded text.
            const gchar* caps[] = {"body", "actions", self->body_markup ? "body-markup" : nullptr, nullptr};
            // The length -1 makes g_variant_new_strv stop at the first null: without body markup
            // the list is body and actions, with it a third entry follows.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@as)", g_variant_new_strv(caps, -1)));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "velmora-test-notifications", "velmora", "1.0", "1.2"));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       method);
        }
    }

};

NotificationServer::NotificationServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationServer::~NotificationServer() = default;

Result<std::unique_ptr<NotificationServer>> NotificationServer::start(BodyMarkup markup,
                                                                       std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->body_markup = markup == BodyMarkup::Read;
    Impl* raw = impl.get();
    auto service = BusService::start(
        kName, kPath, kIntrospection,
        [raw](const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
            // Runs from the main context, so calls are handled only while the test pumps it.
            raw->method_call(sender, method, params, invocation);
        },
        timeout);
    if (!service) return fail("notification server: " + service.error().message);
    impl->service = std::move(*service);
    return std::unique_ptr<NotificationServer>(new NotificationServer(std::move(impl)));
}

// A copy, so the result does not grow when further calls arrive.
std::vector<NotifyCall> NotificationServer::calls() const { return impl_->calls; }

std::vector<std::uint32_t> NotificationServer::closed() const { return impl_->closed; }

// Held calls are not in calls() yet, so wait_for_calls() does not count them until answer_again().
void NotificationServer::hold_answers() { impl_->holding = true; }

void NotificationServer::answer_again() { impl_->answer_held(); }

// Acts as a server does when the user picks an action: the action is announced first, then the
// notification closes as dismissed. A client that forgets a notification once it is closed would
// miss the action in the other order.
void NotificationServer::click(std::uint32_t id, const std::string& action) {
    GDBusConnection* bus = impl_->service->connection();
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "NotificationClosed",
                                  g_variant_new("(uu)", id, kDismissed), nullptr);
    // Emitting only queues a signal; the flush returns once both have been written to the
    // connection.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

bool NotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    Impl* impl = impl_.get();
    // Counts every Notify since start(), replacements included.
    return pump_until([impl, count] { return impl->calls.size() >= count; }, timeout);
}

} // namespace velmora::testing_support
