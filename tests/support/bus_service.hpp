// A D-Bus service played by a test: a connection of its own to the session
// bus (so that to the code under test, in this process or another, it is a
// separate peer, as a desktop daemon is), one object implementing the
// interface of an introspection document, and the service's well-known name.
//
// Main thread of the test: calls are handed to `on_call` from the GLib
// default main context, which the test pumps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "core/error.hpp"

namespace velmora::testing_support {

class BusService {
public:
    // Answers one method call; it must return a value or an error through
    // `invocation`.
    using MethodCall =
        std::function<void(const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation)>;

    // Fails when the bus cannot be reached or `name` cannot be owned within
    // `timeout` (a service that just left may not have been dropped by the
    // bus yet, so the name is queued for rather than refused).
    static Result<std::unique_ptr<BusService>> start(const std::string& name, const std::string& path,
                                                     const char* introspection, MethodCall on_call,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Gives the name up and leaves the bus at once, so that the name is free
    // for the next service.
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // For signals the service emits.
    GDBusConnection* connection() const { return bus_; }

private:
    BusService() = default;
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* params, GDBusMethodInvocation* invocation, gpointer data);

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint object_id_ = 0;
    guint owner_id_ = 0;
    bool acquired_ = false;
    bool lost_ = false;
    MethodCall on_call_;
};

} // namespace velmora::testing_support
