// The question a browser asks about a page whose process has stopped
// answering (a script that never returns): once it has not answered for
// 10 s, "The page is not responding", Wait or Reload. Wait asks again after
// another 10 s of silence; the question goes away by itself when the page
// answers again. Pure: the host tells the watch what its engine says and
// what the user chose, and does what each step says. One per window, on the
// main thread.
#pragma once

#include <chrono>
#include <optional>

#include "recovery/reload_pace.hpp"

namespace velmora::recovery {

// How long a page may leave its process silent before the user is asked.
inline constexpr std::chrono::seconds kUnansweredBeforeAsking{10};

// What the host does next. `check_at` replaces any check asked for before:
// at that time the host calls due(); nothing means none is due.
struct HangStep {
    bool ask = false;       // put the question on screen
    bool withdraw = false;  // take it off the screen, unanswered: the page answers again
    bool reload = false;    // end the page's process and load the page again
    std::optional<Clock::time_point> check_at;
};

class HangWatch {
public:
    // The web view says the page's process has not answered since `since`
    // (the engine waits a while of its own before it says so).
    HangStep unresponsive(Clock::time_point since);
    // It answers again.
    HangStep responsive();
    // The time of the last `check_at` has come.
    HangStep due(Clock::time_point now);
    // The user's answers to the question.
    HangStep wait(Clock::time_point now);
    HangStep reload();
    // The page's process is gone or was replaced: whatever was watched is over.
    HangStep page_replaced();

    bool asking() const { return state_ == State::Asking; }

private:
    enum class State { Answering, Silent, Asking };
    HangStep pending() const;

    State state_ = State::Answering;
    Clock::time_point ask_at_{};
};

} // namespace velmora::recovery
