// How often a window's page is loaded again on its own after its process
// ended (a crash, killed for its memory, on Windows the whole browser
// process gone): at most once a minute, so that a page that takes its process
// down as it loads stops at the built-in "stopped working" page instead of
// spinning all day. Pure; one per window, on the main thread.
#pragma once

#include <chrono>
#include <optional>

namespace velmora::recovery {

using Clock = std::chrono::steady_clock;

// No automatic reload closer than this to the one before.
inline constexpr std::chrono::seconds kAutomaticReloadSpacing{60};

enum class AfterLoss {
    LoadAgain,        // load the page that was shown again
    ShowStoppedPage,  // show the built-in page, whose button loads the application
};

class ReloadPace {
public:
    // The page's process (or the browser's) ended at `now`.
    AfterLoss page_lost(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
};

} // namespace velmora::recovery
