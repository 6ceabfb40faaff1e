// How often the shell may hand addresses to the system: at most
// kMaxHandOvers in any kWindow, so that a page cannot flood the user with
// browser tabs, mail drafts or calls, not even with the user's clicks. One
// pace is shared by the new-window policy and the open-URL command, so that
// the bound holds for every hand-over, whichever way a page asks for it.
// Main thread (where both run).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace velmora::navigation {

class HandOverPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxHandOvers = 3;
    static constexpr std::chrono::milliseconds kWindow{1000};

    // `now` is the clock the pace reads (tests give their own).
    explicit HandOverPace(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

    // True, and counted, when one more hand-over fits now.
    bool admit();

private:
    std::function<Clock::time_point()> now_;
    std::deque<Clock::time_point> recent_;  // the admitted ones still inside the window
};

} // namespace velmora::navigation
