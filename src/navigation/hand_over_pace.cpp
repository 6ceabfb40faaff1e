/*
 * Admits hand-overs through a sliding window of admission times, oldest first; refused calls are
 * not recorded, so they never lengthen the wait.
 */
#include "navigation/hand_over_pace.hpp"

namespace velmora::navigation {

bool HandOverPace::admit() {
    const Clock::time_point now = now_();
    while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
    if (recent_.size() >= kMaxHandOvers) return false;
    recent_.push_back(now);
    return true;
}

} // namespace velmora::navigation
