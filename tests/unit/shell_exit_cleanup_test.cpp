// The shell's exit clean-up: once for each end of the shell, whoever comes
// to it (the end of the loop, an update's end on the update thread).
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/exit_cleanup.hpp"

namespace velmora::shell {
namespace {

TEST(ExitCleanup, RunsOnceForEachEndOfTheShell) {
    enum class Step { update_end, installer_started, shell_end };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int runs;
    };
    using S = Step;
    const Case cases[] = {
        {"Quit", {S::shell_end}, 1},
        // Fault pinned: the update's end ran it before its installer, and
        // the end through the loop that followed ran it again.
        {"an update whose installer started", {S::update_end, S::installer_started, S::shell_end}, 1},
        // The shell ran on after the first, and ended again.
        {"an update whose installer did not start, then Quit", {S::update_end, S::shell_end}, 2},
        {"two updates, the first installer not started", {S::update_end, S::update_end, S::installer_started,
                                                          S::shell_end},
         2},
        // What it cleans up may be gone once the shell has ended.
        {"an update's end after the shell's own", {S::shell_end, S::update_end, S::installer_started, S::shell_end},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        ExitCleanup cleanup([&runs] { ++runs; });
        for (Step step : c.steps) {
            if (step == S::update_end) cleanup.run();
            if (step == S::installer_started) cleanup.installer_started();
            if (step == S::shell_end) cleanup.run_at_exit();
        }
        EXPECT_EQ(runs, c.runs);
    }
}

// The update thread's run may still be under way when the loop returns (a
// "Quit" meanwhile): the shell's end waits for it rather than run beside it
// and then let the platform go under it.
TEST(ExitCleanup, TheShellsEndWaitsForARunInProgress) {
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    bool first = true;
    ExitCleanup cleanup([&] {
        note("begin");
        if (first) {
            first = false;
            entered.set_value();
            gate.wait();
        }
        note("end");
    });

    std::thread update([&] { cleanup.run(); });
    entered.get_future().wait();
    std::thread shell_end([&] {
        cleanup.run_at_exit();
        note("shell ended");
    });
    // However long the update's run takes, the shell's end stays behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    note("released");
    release.set_value();
    update.join();
    shell_end.join();
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "released", "end", "begin", "end", "shell ended"}));
}

} // namespace
} // namespace velmora::shell
