/*
 * Turns a page's title and optional body into one notifier call, keeping only a reference to the
 * notifier between calls.
 */
#include "notify/desktop_notify.hpp"

#include <optional>
#include <string>

#include "notify/notification_text.hpp"

namespace velmora::notify {

bridge::CommandHandler desktop_notify_command(Notifier& notifier) {
    return [&notifier](const bridge::CommandArguments& args) -> Result<nlohmann::json> {
        std::string title = prepare_title(args.string(bridge::kTitleKey));
        // A blank title ends the call before the body is even looked at.
        if (title.empty()) return nlohmann::json(nullptr);
        std::optional<std::string> body = prepare_body(args.optional_string(bridge::kBodyKey));

        // A missing body is passed on as nullopt, not as empty text. The view points into the
        // local string, so it is valid only until the handler returns.
        Status shown = notifier.show(title, body ? std::optional<std::string_view>(*body) : std::nullopt);
        if (!shown) return fail(std::move(shown.error().message));
        return nlohmann::json(nullptr);
    };
}

} // namespace velmora::notify
