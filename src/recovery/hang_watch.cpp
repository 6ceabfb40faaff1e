#include "recovery/hang_watch.hpp"

namespace velmora::recovery {

HangStep HangWatch::pending() const {
    HangStep step;
    if (state_ == State::Silent) step.check_at = ask_at_;
    return step;
}

HangStep HangWatch::unresponsive(Clock::time_point since) {
    // Further notices of the same silence change nothing: the question, or
    // the time to ask it, stays.
    if (state_ == State::Answering) {
        state_ = State::Silent;
        ask_at_ = since + kUnansweredBeforeAsking;
    }
    return pending();
}

HangStep HangWatch::responsive() {
    HangStep step;
    step.withdraw = state_ == State::Asking;
    state_ = State::Answering;
    return step;
}

HangStep HangWatch::due(Clock::time_point now) {
    if (state_ != State::Silent) return pending();
    // A timer that fires early asks for the rest of the time.
    if (now < ask_at_) return pending();
    state_ = State::Asking;
    HangStep step;
    step.ask = true;
    return step;
}

HangStep HangWatch::wait(Clock::time_point now) {
    if (state_ != State::Asking) return pending();
    state_ = State::Silent;
    ask_at_ = now + kUnansweredBeforeAsking;
    return pending();
}

HangStep HangWatch::reload() {
    HangStep step;
    step.reload = state_ == State::Asking;
    if (step.reload) state_ = State::Answering;
    return step.reload ? step : pending();
}

HangStep HangWatch::page_replaced() { return responsive(); }

} // namespace velmora::recovery
