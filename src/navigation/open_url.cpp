#include "navigation/open_url.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/diagnostics.hpp"
#include "navigation/link_texts.hpp"
#include "navigation/new_window_policy.hpp"

namespace velmora::navigation {
namespace {

// The schemes the link-click script hands over, and nothing else.
constexpr std::array<std::string_view, 4> kAccepted = {"http", "https", "mailto", "tel"};

} // namespace

bridge::CommandHandler open_url_command(const UrlParser& parser, Opener& opener, HandOverPace& pace) {
    return [&parser, &opener, &pace](const bridge::CommandArguments& args) -> Result<nlohmann::json> {
        auto address = parser.parse(args.string(bridge::kUrlKey));
        if (!address || std::find(kAccepted.begin(), kAccepted.end(), address->scheme) == kAccepted.end())
            return fail(std::string(kOpenUrlRefused));
        // Only what would be handed over counts against the pace.
        if (!pace.admit()) {
            write_diagnostic_line(fill_positional(kHandOverFailedLine, {address->scheme, kTooManyHandOvers}));
            return fail(std::string(kTooManyHandOvers));
        }
        if (!hand_over(opener, *address)) return fail(std::string(kOpenUrlFailed));
        return nlohmann::json(nullptr);
    };
}

} // namespace velmora::navigation
