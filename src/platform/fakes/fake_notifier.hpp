// An in-memory Notifier for unit tests: records every show() in call order
// and can be told to fail. Any thread may call show(), like the real one.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace velmora::fakes {

class FakeNotifier final : public Notifier {
public:
    struct Call {
        std::string title;
        std::optional<std::string> body;
        bool operator==(const Call&) const = default;
    };

    Status show(std::string_view title, std::optional<std::string_view> body) override;

    // Every call so far, also those answered with fail_with.
    std::vector<Call> calls() const;

    // Set before use. When set, show() records the call and fails with it.
    std::optional<std::string> fail_with;
    // Set before use. Runs inside show(), e.g. to look at the world as it is
    // when the notification is handed over.
    std::function<void(const Call&)> on_show;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace velmora::fakes
