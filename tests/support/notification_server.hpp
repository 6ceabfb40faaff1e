// A recording notification server for tests: it owns
// org.freedesktop.Notifications on the session bus over a connection of its
// own (as a desktop's notification daemon would, from its own process) and
// writes down every Notify call, whether the caller is this process or
// another one (the shell binary under test). It shows nothing.
//
// Main thread of the test. Method calls are answered from the GLib default
// main context, which wait_for_calls() pumps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora::testing_support {

struct NotifyCall {
    std::string sender;  // unique bus name of the caller
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // Each hint's value as g_variant_print(value, TRUE) writes it, so that the
    // type shows too: 'text' for a string, true for a boolean, byte 0x01.
    std::map<std::string, std::string> hints;
    std::int32_t expire_timeout = 0;
    std::uint32_t id = 0;  // what the server answered
};

class NotificationServer {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // Whether the server says it reads bodies as markup (most do).
    enum class BodyMarkup { Read, NotRead };

    // Fails when the session bus cannot be reached or the name cannot be
    // owned within `timeout`.
    static Result<std::unique_ptr<NotificationServer>> start(BodyMarkup markup = BodyMarkup::Read,
                                                             std::chrono::milliseconds timeout = kTimeout);
    // Gives the name up and leaves the bus.
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Every Notify call so far, in arrival order.
    std::vector<NotifyCall> calls() const;
    // Ids passed to CloseNotification so far.
    std::vector<std::uint32_t> closed() const;

    // What a click on notification `id` makes a desktop's server send: the
    // action `action` invoked ("default" for the notification itself), then
    // the notification closed as dismissed.
    void click(std::uint32_t id, const std::string& action = "default");

    // True once at least `count` Notify calls have arrived.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = kTimeout);

    // From hold_answers() on, method calls wait unanswered, as with a daemon
    // that has stopped responding; answer_again() (or the end of the server)
    // answers them in order.
    void hold_answers();
    void answer_again();

    struct Impl;

private:
    explicit NotificationServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::testing_support
