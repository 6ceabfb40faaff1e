#include "recovery/reload_pace.hpp"

namespace velmora::recovery {

AfterLoss ReloadPace::page_lost(Clock::time_point now) {
    // A loss the user brought the page back from by hand counts the same:
    // only automatic reloads are spaced, and the user's reload is none.
    if (last_reload_ && now - *last_reload_ < kAutomaticReloadSpacing) return AfterLoss::ShowStoppedPage;
    last_reload_ = now;
    return AfterLoss::LoadAgain;
}

} // namespace velmora::recovery
