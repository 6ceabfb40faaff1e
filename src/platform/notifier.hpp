// Native desktop notifications: the one facility behind the desktop_notify
// command and the tray hint. Any thread may call show().
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace velmora {

class Notifier {
public:
    virtual ~Notifier() = default;

    // Prepares what the system needs and hands the notification to a
    // background worker, returning at once. An error carries a text only when
    // the notification cannot even be prepared; whether it is then displayed
    // is never reported (notifications switched off, no notification service,
    // any system error), and nothing is retried. No body means an empty body
    // line. Each call is a notification of its own: nothing is replaced.
    virtual Status show(std::string_view title, std::optional<std::string_view> body) = 0;
};

} // namespace velmora
