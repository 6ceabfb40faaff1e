/*
 * Copies the texts of a call, runs the hook, records the call, then answers.
 */
#include "platform/fakes/fake_notifier.hpp"

namespace velmora::fakes {

Status FakeNotifier::show(std::string_view title, std::optional<std::string_view> body) {
    Call call{std::string(title), body ? std::optional<std::string>(std::string(*body)) : std::nullopt};
    // Runs before the lock is taken, so the hook may use calls(), which does not list this call
    // yet.
    if (on_show) on_show(call);
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    if (fail_with) return fail(*fail_with);
    return {};
}

std::vector<FakeNotifier::Call> FakeNotifier::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace velmora::fakes
