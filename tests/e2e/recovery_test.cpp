// A window whose page cannot go on, in the real shell with the faults made
// for real on pages of the HTTPS stand-in: the page's web process killed
// (once: loaded again; again within the minute: the built-in page, whose
// button brings the application back); the stand-in refusing connections
// when F5 is pressed (the start page, which goes back to the application by
// itself once the server answers; not so for downtime mode); a page script
// that never returns (the shell's question: Wait asks again, Reload brings
// the page back) and one that returns after a while (the question goes by
// itself).
#include <csignal>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/standin_shell.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class RecoveryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    // `scenario` is a folder of pages/recovery/ whose pages come first, or empty.
    void start(const std::string& scenario = "") {
        const fs::path pages = fs::path(VELMORA_E2E_PAGES) / "recovery";
        std::vector<fs::path> folders{pages, fs::path(VELMORA_E2E_PAGES) / "production"};
        if (!scenario.empty()) folders.insert(folders.begin(), pages / scenario);
        run_.start(folders);
    }

    std::size_t loads(const std::string& page = "/") { return run_.reports({{"kind", "loaded"}, {"page", page}}).size(); }

    // Kills the window's web processes as a crash would; how many there were.
    int kill_page_processes() {
        int killed = 0;
        for (const auto& child : child_processes(run_.shell().pid())) {
            if (child.name.rfind("WebKitWebProces", 0) != 0) continue;
            ::kill(child.pid, SIGKILL);
            ++killed;
        }
        return killed;
    }

    // Presses keys in `window` (the main window by default), as the user at
    // the keyboard would.
    void keys(const std::vector<std::string>& chords, std::optional<unsigned long> window = std::nullopt) {
        if (!window) window = run_.shown_window("Velmora");
        ASSERT_TRUE(window) << run_.shell().stderr_text();
        std::vector<std::string> args{"windowfocus", "--sync", std::to_string(*window), "key"};
        args.insert(args.end(), chords.begin(), chords.end());
        ASSERT_EQ(xdotool(args), "");
    }

    // The shell's question, once it is on screen within `timeout`.
    std::optional<unsigned long> question(std::chrono::milliseconds timeout) {
        std::optional<unsigned long> found;
        pump_until(
            [&] {
                auto dialogs = run_.x11().shown_dialogs(run_.shell().pid());
                if (!dialogs.empty()) found = dialogs.front();
                return found.has_value();
            },
            timeout);
        return found;
    }
    bool no_question(std::chrono::milliseconds timeout) {
        return pump_until([&] { return run_.x11().shown_dialogs(run_.shell().pid()).empty(); }, timeout);
    }

    bool stderr_has(const std::string& line) { return run_.shell().stderr_text().find(line) != std::string::npos; }

    StandinShell run_{VELMORA_E2E_SHELL};
    std::unique_ptr<TrayHost> tray_;
};

TEST_F(RecoveryE2E, APageProcessKilledAgainWithinAMinuteGivesWayToTheBuiltInPage) {
    start();
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();

    // Once: loaded again on its own.
    ASSERT_GT(kill_page_processes(), 0);
    ASSERT_TRUE(pump_until([&] { return loads() == 2; }, 60s)) << run_.shell().stderr_text();
    EXPECT_TRUE(stderr_has("[webview] the page's process ended; loading the page again"));

    // Again within the minute: no second automatic reload, the built-in
    // page instead.
    ASSERT_GT(kill_page_processes(), 0);
    EXPECT_TRUE(pump_until(
        [&] { return stderr_has("[webview] the page's process ended again within a minute; showing the built-in page"); },
        30s))
        << run_.shell().stderr_text();
    pump_until([] { return false; }, 5s);
    EXPECT_EQ(loads(), 2u) << "the page was loaded again on its own";
    auto window = run_.shown_window("Velmora");
    ASSERT_TRUE(window);
    const auto shot = run_.x11().screenshot(*window, fs::path(VELMORA_SCREENSHOT_DIR) / "stopped-page.png");
    EXPECT_GT(shot.distinct_colours, 2u) << "the window is blank";

    // Its button (focused: Enter presses it) brings the application back,
    // through the start page.
    const std::size_t probes = run_.requests("/api/health").size();
    keys({"Return"});
    EXPECT_TRUE(pump_until([&] { return loads() == 3; }, 60s)) << run_.shell().stderr_text();
    EXPECT_GT(run_.requests("/api/health").size(), probes) << "the start page did not probe";
    EXPECT_TRUE(run_.shell().running());
}

TEST_F(RecoveryE2E, AReloadWhileTheServerIsDownShowsTheStartPageWhichReturnsByItself) {
    start();
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();

    run_.stop_server();
    keys({"F5"});
    ASSERT_TRUE(pump_until([&] { return stderr_has("could not be loaded"); }, 30s)) << run_.shell().stderr_text();
    EXPECT_TRUE(stderr_has("[webview] https://localhost:47443 could not be loaded (")) << run_.shell().stderr_text();
    EXPECT_TRUE(stderr_has("showing the start page until the server answers"));
    // Time enough for the start page's first retries to fail.
    pump_until([] { return false; }, 7s);
    auto window = run_.shown_window("Velmora");
    ASSERT_TRUE(window);
    const auto shot = run_.x11().screenshot(*window, fs::path(VELMORA_SCREENSHOT_DIR) / "reload-while-offline.png");
    EXPECT_GT(shot.distinct_colours, 2u) << "the window is blank";

    // The server answers again: the start page's probe finds it and the
    // application comes back, without a key pressed.
    run_.restart_server();
    EXPECT_TRUE(pump_until([&] { return loads() == 1; }, 30s)) << run_.shell().stderr_text();
    // The start page's probe came first, then the application.
    std::vector<std::string> gets;
    for (const auto& r : run_.server().records())
        if (r.value("method", "") == "GET") gets.push_back(r.value("path", ""));
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets[0], "/api/health");
    EXPECT_EQ(gets[1], "/");
    EXPECT_TRUE(run_.shell().running());
}

TEST_F(RecoveryE2E, AFailedLoadOfDowntimeModeStaysTheEnginesOwn) {
    start();
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();
    keys({"d"});
    ASSERT_TRUE(pump_until([&] { return loads("/downtime") == 1; }, 30s)) << run_.shell().stderr_text();

    run_.stop_server();
    keys({"F5"});
    // No start page: it would probe the server, find it back, and open the
    // application, leaving downtime mode.
    pump_until([] { return false; }, 5s);
    run_.restart_server();
    pump_until([] { return false; }, 12s);
    EXPECT_TRUE(run_.requests("/api/health").empty());
    EXPECT_EQ(loads(), 0u);
    EXPECT_FALSE(stderr_has("could not be loaded")) << run_.shell().stderr_text();
}

TEST_F(RecoveryE2E, APageThatNeverAnswersIsAskedAboutAndReloadBringsItBack) {
    start("hang");
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();
    // The loop starts 200 ms after the report; then a key the page does not
    // take, as a user would press one, which the page's process never
    // answers (WebKit notices from the keys it hands on).
    pump_until([] { return false; }, 1s);
    keys({"F5"});
    auto asked = question(15s);
    ASSERT_TRUE(asked) << run_.shell().stderr_text();
    EXPECT_TRUE(stderr_has("[webview] the page has not answered for 10 s; asking whether to wait"));
    run_.x11().screenshot(*asked, fs::path(VELMORA_SCREENSHOT_DIR) / "not-responding.png");
    EXPECT_EQ(loads(), 1u);

    // Escape is Wait: the question goes, and comes back 10 s later while the
    // page is still silent.
    keys({"Escape"}, asked);
    ASSERT_TRUE(no_question(5s));
    asked = question(20s);
    ASSERT_TRUE(asked) << run_.shell().stderr_text();

    // Return is the default button, Reload: the page's process is ended and
    // the page loaded again (its second load does not hang).
    keys({"Return"}, asked);
    EXPECT_TRUE(no_question(5s));
    EXPECT_TRUE(pump_until([&] { return loads() == 2; }, 30s)) << run_.shell().stderr_text();
    EXPECT_TRUE(stderr_has("[webview] the page that did not answer is ended and loaded again"));
    // The shell's own ending of the process is no crash.
    EXPECT_FALSE(stderr_has("[webview] the page's process ended"));
    EXPECT_TRUE(run_.shell().running());
}

TEST_F(RecoveryE2E, TheQuestionGoesByItselfWhenThePageAnswersAgain) {
    start("busy");
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();
    pump_until([] { return false; }, 1s);
    // A key that does nothing once the page has it (F5 would reload then).
    keys({"x"});
    ASSERT_TRUE(question(15s)) << run_.shell().stderr_text();
    // The script lets go 25 s after it began: no key pressed, the question
    // goes, and the page goes on.
    EXPECT_TRUE(run_.report({{"kind", "recovered"}}, 30s).contains("kind")) << run_.shell().stderr_text();
    EXPECT_TRUE(no_question(10s));
    EXPECT_EQ(loads(), 1u);
}

TEST_F(RecoveryE2E, TheTrayASecondLaunchAndQuitWorkWhileTheQuestionIsUp) {
    start("hang");
    ASSERT_TRUE(pump_until([&] { return loads() == 1; }, 60s)) << run_.shell().stderr_text();
    pump_until([] { return false; }, 1s);
    keys({"F5"});
    ASSERT_TRUE(question(15s)) << run_.shell().stderr_text();

    auto item = tray_->wait_for_item();
    ASSERT_TRUE(item);
    ASSERT_TRUE(tray_->click_menu_item(*item, "Open Velmora"));
    ChildProcess second(VELMORA_E2E_SHELL, {}, run_.home().env());
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_TRUE(run_.shell().running());

    ASSERT_TRUE(tray_->click_menu_item(*item, "Quit"));
    EXPECT_EQ(run_.shell().wait_exit(20s), 0) << run_.shell().stderr_text();
}

} // namespace
} // namespace velmora::testing_support
