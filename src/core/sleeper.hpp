// Waiting on the calling thread, behind an interface so that a test can
// shorten long waits (the updater's 30 s and 6 h) without a special build.
// Any thread.
#pragma once

#include <chrono>
#include <thread>

namespace velmora {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real thing: the calling thread sleeps for the whole duration.
class SystemSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Every wait divided by `divisor` (at least 1): end-to-end tests run the
// shell's real update loop in seconds instead of hours.
class ScaledSleeper final : public Sleeper {
public:
    explicit ScaledSleeper(long divisor) : divisor_(divisor < 1 ? 1 : divisor) {}
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration / divisor_);
    }

private:
    long divisor_;
};

} // namespace velmora
