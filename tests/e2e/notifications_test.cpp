// Native notifications from the real shell, received by a recording
// notification server on the private session bus: the one-time tray hint on
// the first close, and a production page's desktop_notify.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.hpp"

#include "support/child_process.hpp"
#include "support/notification_server.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/tray_host.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHintTitle = "Velmora is still running";
// Title and body are matched against the received call as whole strings, so a change of wording in
// the shell has to be made here as well.
constexpr const char* kHintBody =
    "It stays in the tray, next to the clock, so notifications keep arriving. Right-click its icon and "
    "choose Quit to close it.";

class NotificationsE2E : public ::testing::Test {
protected:
    // The notification server and the tray are both up before a test starts its shell, so no early
    // call or tray registration is missed. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        auto server = NotificationServer::start();
        ASSERT_TRUE(server) << server.error().message;
        notifications_ = std::move(*server);
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    fs::path marker() const { return home_.path() / "config" / "com.corvantis.velmora" / "tray-hint-shown"; }

    void launch_and_show() {
        shell_ = std::make_unique<ChildProcess>(VELMORA_E2E_SHELL, std::vector<std::string>{}, home_.env());
        auto item = tray_->wait_for_item(60s);
        ASSERT_TRUE(item) << shell_->stderr_text();
        item_ = *item;
        // A tray item alone does not prove the window is on screen, so this also waits until it is
        // viewable. While there is no window yet, window_ is 0.
        ASSERT_TRUE(pump_until(
            [&] {
                auto w = x_.find_window(shell_->pid(), "Velmora");
                window_ = w.value_or(0);
                return window_ != 0 && x_.is_viewable(window_);
            },
            20s));
    }

    void close_window() {
        // The id found at launch is used for each close and reopen, which relies on the shell
        // hiding its window and not destroying it.
        x_.request_close(window_);
        ASSERT_TRUE(pump_until([&] { return !x_.is_viewable(window_); }, 20s));
    }

    void reopen_window() {
        ASSERT_TRUE(tray_->activate(item_));
        ASSERT_TRUE(pump_until([&] { return x_.is_viewable(window_); }, 20s));
    }

    // Members are destroyed in reverse order, so the shell's process object goes before the tray,
    // the notification server and the home folder it was started with.
    TempHome home_;
    X11Session x_;
    std::unique_ptr<NotificationServer> notifications_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<ChildProcess> shell_;
    RegisteredTrayItem item_;
    unsigned long window_ = 0;
};

TEST_F(NotificationsE2E, FirstCloseShowsTheTrayHintOnceAndWritesItsMarker) {
    launch_and_show();
    close_window();
    ASSERT_TRUE(notifications_->wait_for_calls(1, 20s)) << shell_->stderr_text();
    auto calls = notifications_->calls();
    EXPECT_EQ(calls[0].app_name, "Velmora");
    EXPECT_EQ(calls[0].summary, kHintTitle);
    EXPECT_EQ(calls[0].body, kHintBody);
    // Hint values are compared as text: a string keeps its single quotes, a boolean is the bare
    // word.
    EXPECT_EQ(calls[0].hints["desktop-entry"], "'com.corvantis.velmora'");
    EXPECT_EQ(calls[0].hints["suppress-sound"], "true");
    EXPECT_TRUE(calls[0].actions.empty());
    // Read without waiting, so the shell must have written the marker by the time its notification
    // is received.
    EXPECT_EQ(read_file(marker()), "1");

    // Second close: nothing. Then, with the marker removed, a third close
    // shows the hint again; notifications leave in order, so exactly two
    // calls prove the second close sent none.
    reopen_window();
    close_window();
    fs::remove(marker());
    reopen_window();
    close_window();
    ASSERT_TRUE(notifications_->wait_for_calls(2, 20s));
    EXPECT_EQ(notifications_->calls().size(), 2u);
    EXPECT_EQ(notifications_->calls()[1].summary, kHintTitle);
    EXPECT_EQ(read_file(marker()), "1");
}

TEST_F(NotificationsE2E, QuitNeverShowsTheHint) {
    launch_and_show();
    ASSERT_TRUE(tray_->click_menu_item(item_, "Quit"));
    // The exit is awaited before the two checks for absence, since a shell still running could yet
    // write the marker or send a call.
    EXPECT_EQ(shell_->wait_exit(20s), 0);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(notifications_->calls().empty());
}

TEST_F(NotificationsE2E, ProductionPageNotifiesThroughTheBridgeOnly) {
    TestCa ca;
    StandinOptions options;
    options.port = kProductionPort;
    options.pages = {fs::path(VELMORA_E2E_PAGES) / "notify", fs::path(VELMORA_E2E_PAGES) / "production"};
    options.cert = ca.server_cert();
    options.key = ca.server_key();
    // Declared before the shell, so that the certificates and the server outlive it.
    StandinServer server(options);
    auto [program, args] = ca.trusting(VELMORA_E2E_SHELL, {});
    ChildProcess shell(program, args, home_.env());

    auto done = server.wait_for(
        [](const nlohmann::json& r) { return r.value("path", "") == "/report" && r["report"].value("kind", "") == "done"; },
        60s);
    ASSERT_TRUE(done) << shell.stderr_text();
    for (const auto& r : server.records()) {
        if (r.value("path", "") != "/report") continue;
        const auto& report = r["report"];
        if (report.value("kind", "") == "permission") {
            // The page's own web notification permission stays denied, which leaves the bridge
            // call as its way to notify.
            EXPECT_EQ(report["value"], "denied");
        }
        if (report.value("kind", "") == "call") {
            EXPECT_EQ(report["outcome"], "resolved") << report.dump();
            EXPECT_EQ(report["value"], nullptr);
        }
    }
    // The page's "done" report and the notification travel separately, so the call may arrive
    // after the report.
    ASSERT_TRUE(notifications_->wait_for_calls(1, 20s));
    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "Velmora");
    EXPECT_EQ(calls[0].summary, "Lab results ready");
    // Angle brackets and the ampersand arrive as entities, so a server that reads markup in the
    // body shows the b tags as plain characters instead of bold text.
    EXPECT_EQ(calls[0].body, "&lt;b&gt;Room 4&lt;/b&gt; &amp; co");
}

} // namespace
} // namespace velmora::testing_support
