// The desktop_notify command: a page's title and optional body, prepared
// (see notification_text.hpp), shown through the Notifier. Answers null,
// also when the title is blank and nothing is shown; rejects only with the
// Notifier's own error text. Runs where the bridge runs its commands (main
// thread); the Notifier returns at once.
#pragma once

#include "bridge/command_bridge.hpp"
#include "platform/notifier.hpp"

namespace velmora::notify {

// Attach to kDesktopNotifyShape. `notifier` must outlive the handler.
bridge::CommandHandler desktop_notify_command(Notifier& notifier);

} // namespace velmora::notify
