// Links and pop-ups in the real shell. Pages of an HTTPS stand-in of the
// production server (https://localhost:47443, its certificate signed by a CA
// made by the test) ask for new windows and click links; a recording default
// handler for http, https and mailto, installed in the test's own XDG folders,
// writes down every address the shell hands over, and nothing is installed
// for tel. Pop-ups are counted as X11 windows of the shell's process. Every
// web address the pages use is on this machine: the production stand-in, or a
// loopback address that the allowed hosts leave out (127.0.0.2, [::1]), which
// the recorder only writes down.
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/recording_handler.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/text_count.hpp"
#include "support/tray_host.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// What follows the scheme in the "[links]" line of an address a page asked
// for with no click or key press of the user's.
const std::string kNoGesture = " in the browser: the page asked for it without a click or a key press\n";

class LinksE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    // Starts the stand-in with the pages of `scenario` (and the shared ones),
    // then the shell.
    void launch(const std::string& scenario) {
        const fs::path pages = VELMORA_E2E_PAGES;
        StandinOptions options;
        options.port = kProductionPort;
        options.pages = {pages / "links" / scenario, pages / "links", pages / "production"};
        options.cert = ca_.server_cert();
        options.key = ca_.server_key();
        server_ = std::make_unique<StandinServer>(options);
        auto env = home_.env();
        for (const auto& [k, v] : handler_.env()) env[k] = v;
        auto [program, args] = ca_.trusting(VELMORA_E2E_SHELL, {});
        shell_ = std::make_unique<ChildProcess>(program, args, env);
    }

    // The first report whose fields include all of `fields`.
    json report(const json& fields, std::chrono::milliseconds timeout = 60s) {
        auto r = server_->wait_for(
            [&](const json& rec) {
                if (rec.value("path", "") != "/report" || !rec["report"].is_object()) return false;
                for (const auto& [k, v] : fields.items())
                    if (!rec["report"].contains(k) || rec["report"][k] != v) return false;
                return true;
            },
            timeout);
        return r ? (*r)["report"] : json{{"never reported", fields}};
    }

    // The shell's top-level window titled `title`, once it is viewable.
    std::optional<unsigned long> shown_window(const std::string& title, std::chrono::milliseconds timeout = 30s) {
        std::optional<unsigned long> found;
        pump_until(
            [&] {
                found = x11_.find_window(shell_->pid(), title);
                return found && x11_.is_viewable(*found);
            },
            timeout);
        return found && x11_.is_viewable(*found) ? found : std::nullopt;
    }

    bool window_gone(const std::string& title, std::chrono::milliseconds timeout = 30s) {
        return pump_until([&] { return !x11_.find_window(shell_->pid(), title); }, timeout);
    }

    // xdotool, run to its end.
    void xdotool(const std::vector<std::string>& args) {
        ChildProcess run("/usr/bin/xdotool", args, {});
        ASSERT_EQ(run.wait_exit(20s), 0) << run.stderr_text();
    }

    TestCa ca_;
    TempHome home_;
    RecordingHandler handler_{home_, {"http", "https", "mailto"}};
    X11Session x11_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<StandinServer> server_;
    std::unique_ptr<ChildProcess> shell_;
};

TEST_F(LinksE2E, WindowOpenFromAScriptMakesPopupsOnlyForAllowedHostsAndHandsNothingOver) {
    launch("window_open");
    ASSERT_TRUE(report({{"kind", "open-done"}}).contains("kind")) << shell_->stderr_text();

    const std::map<std::string, std::string> want = {
        {"production", "object"}, {"loopback-address", "object"}, {"upper-case", "object"},
        {"other-loopback", "none"}, {"ipv6-loopback", "none"}, {"mailto", "none"},
        {"tel", "none"}, {"no-address", "none"}, {"about", "none"},
        {"data", "none"}, {"blob", "none"}, {"javascript", "none"},
        {"file", "none"}, {"ftp", "none"},
    };
    for (const auto& [label, window] : want)
        EXPECT_EQ(report({{"kind", "open"}, {"label", label}})["window"], window) << label;

    // The allowed ones are real windows with their pages in them.
    for (const char* from : {"production", "loopback-address", "upper-case"}) {
        EXPECT_TRUE(shown_window(std::string("Pop-up ") + from)) << from;
        json popup = report({{"kind", "popup"}, {"from", from}});
        EXPECT_EQ(popup["hasOpener"], true) << popup.dump();
    }

    // The page's script asked for each with no click of the user's: the web,
    // e-mail and telephone addresses went nowhere, each saying so by its
    // scheme alone.
    std::string err = shell_->stderr_text();
    EXPECT_EQ(count_of(err, "[links] could not open https" + kNoGesture), 2u) << err;
    EXPECT_EQ(count_of(err, "[links] could not open mailto" + kNoGesture), 1u) << err;
    EXPECT_EQ(count_of(err, "[links] could not open tel" + kNoGesture), 1u) << err;
    EXPECT_EQ(count_of(err, "[links] "), 4u) << err;
    EXPECT_EQ(err.find("5550100"), std::string::npos) << err;
    EXPECT_EQ(err.find("desk@"), std::string::npos) << err;
    EXPECT_TRUE(handler_.addresses().empty());

    // Nothing else became a window.
    EXPECT_EQ(x11_.shown_titles(shell_->pid()),
              (std::vector<std::string>{"Pop-up loopback-address", "Pop-up production", "Pop-up upper-case",
                                        "Velmora"}));
    EXPECT_TRUE(shell_->running());
}

TEST_F(LinksE2E, LinksMeantForANewWindowGoToTheDefaultHandler) {
    launch("clicks");
    ASSERT_TRUE(report({{"kind", "script-clicks-done"}}).contains("kind")) << shell_->stderr_text();

    // The page's own clicks: a _blank link into the application itself and a
    // Ctrl-click are taken by the link-click script and handed over; so is a
    // _blank mailto link; the script leaves the ftp link to the web view, and
    // nothing opens for it.
    std::vector<std::string> want = {
        "https://localhost:47443/popup.html?from=blank-link",
        "https://127.0.0.2:47443/ctrl-click",
        "mailto:desk@velmora.example",
    };
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want);

    // The command refuses what the script never sends, and says so.
    const std::string refused = "open_url opens only http:, https:, mailto: and tel: addresses";
    for (const char* label : {"javascript", "file", "builtin"}) {
        json got = report({{"kind", "call"}, {"page", "clicks"}, {"command", label}});
        EXPECT_EQ(got["outcome"], "rejected") << got.dump();
        EXPECT_EQ(got["value"], refused) << got.dump();
    }
    json tel = report({{"kind", "call"}, {"page", "clicks"}, {"command", "tel-without-handler"}});
    EXPECT_EQ(tel["value"], "the system could not open the address") << tel.dump();
    std::string err = shell_->stderr_text();
    EXPECT_NE(err.find("[links] could not open tel in the browser: "), std::string::npos) << err;
    EXPECT_EQ(err.find("5550100"), std::string::npos) << err;

    // Real clicks, as a person makes them.
    ASSERT_TRUE(report({{"kind", "ready-for-real-clicks"}}).contains("kind"));
    auto main = shown_window("Velmora");
    ASSERT_TRUE(main) << shell_->stderr_text();
    const std::string id = std::to_string(*main);

    xdotool({"mousemove", "--window", id, "200", "40", "click", "1"});
    want.push_back("https://127.0.0.2:47443/real-blank");
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want) << report({{"kind", "seen"}}, 1s).dump();

    // The middle button is no click for the script: it reaches the web view
    // as a new-window request, and the policy hands the address over.
    xdotool({"mousemove", "--window", id, "200", "140", "click", "2"});
    want.push_back("https://127.0.0.2:47443/real-middle");
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want) << report({{"kind", "seen"}}, 1s).dump();

    xdotool({"mousemove", "--window", id, "200", "240", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    want.push_back("https://127.0.0.2:47443/real-ctrl");
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want) << report({{"kind", "seen"}}, 1s).dump();

    // No click made a pop-up, or moved the main window elsewhere.
    EXPECT_EQ(x11_.shown_titles(shell_->pid()), std::vector<std::string>{"Velmora"});
    EXPECT_FALSE(report({{"kind", "left"}}, 2s).contains("kind"));
    EXPECT_EQ(server_->wait_for([](const json& rec) { return rec.value("path", "") == "/popup.html?from=blank-link"; },
                                0s),
              std::nullopt);
    EXPECT_TRUE(shell_->running());
}

// Fault pinned: every window.open of a page, with or without the user's click,
// went to the browser, mail or telephone program, as often as the page liked.
// Now only a request the user's own click made goes over, at most three a
// second; a script's own, and one too many, write the "[links]" line instead.
TEST_F(LinksE2E, OnlyTheUsersClicksHandAddressesOverAndAtMostThreeASecond) {
    launch("gesture");
    ASSERT_TRUE(report({{"kind", "script-opens-done"}}).contains("kind")) << shell_->stderr_text();
    std::string err = shell_->stderr_text();
    EXPECT_EQ(count_of(err, "[links] could not open mailto" + kNoGesture), 2u) << err;
    EXPECT_EQ(count_of(err, "[links] could not open https" + kNoGesture), 1u) << err;
    EXPECT_EQ(count_of(err, "[links] could not open tel" + kNoGesture), 1u) << err;
    EXPECT_TRUE(handler_.addresses().empty());

    auto main = shown_window("Velmora");
    ASSERT_TRUE(main) << shell_->stderr_text();
    const std::string id = std::to_string(*main);
    xdotool({"mousemove", "--window", id, "200", "40", "click", "1"});
    std::vector<std::string> want = {"mailto:desk@velmora.example?subject=clicked"};
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want);

    // Five quick clicks, once the first hand-over is a second old: three go
    // over, the fourth and fifth are dropped.
    pump_until([] { return false; }, 1100ms);
    xdotool({"mousemove", "--window", id, "200", "140", "click", "--repeat", "5", "--delay", "20", "1"});
    for (const char* n : {"1", "2", "3"}) want.push_back(std::string("https://127.0.0.2:47443/burst-") + n);
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want);
    const std::string too_many =
        "[links] could not open https in the browser: too many addresses were asked for within a second\n";
    EXPECT_TRUE(pump_until([&] { return count_of(shell_->stderr_text(), too_many) == 2; }, 20s))
        << shell_->stderr_text();
    EXPECT_EQ(handler_.addresses(), want);
    EXPECT_EQ(x11_.shown_titles(shell_->pid()), std::vector<std::string>{"Velmora"});
    EXPECT_TRUE(shell_->running());
}

// Fault pinned: a production page's script could call open_url as often as
// it liked, with no click of the user's, and each call reached the mail
// program or the browser. The calls now share the pace of link hand-overs:
// of a burst of six, three go over, and each of the rest writes the
// "[links]" line and rejects its promise.
TEST_F(LinksE2E, AScriptsBurstOfOpenUrlCallsHandsOverAtMostThreeInASecond) {
    launch("open_url_burst");
    json burst = report({{"kind", "burst"}});
    ASSERT_TRUE(burst.contains("results")) << burst.dump() << shell_->stderr_text();
    const std::string too_many = "too many addresses were asked for within a second";
    ASSERT_EQ(burst["results"].size(), 6u) << burst.dump();
    for (std::size_t i = 0; i < 6; ++i) {
        const json& got = burst["results"][i];
        if (i < 3) {
            EXPECT_EQ(got["outcome"], "resolved") << i << " " << got.dump();
        } else {
            EXPECT_EQ(got["outcome"], "rejected") << i << " " << got.dump();
            EXPECT_EQ(got["value"], too_many) << i << " " << got.dump();
        }
    }
    const std::vector<std::string> want = {"mailto:desk@velmora.example?subject=call-1",
                                           "https://127.0.0.2:47443/call-2",
                                           "mailto:desk@velmora.example?subject=call-3"};
    EXPECT_EQ(handler_.wait_for(want.size(), 20s), want);
    std::string err = shell_->stderr_text();
    EXPECT_EQ(count_of(err, "[links] could not open https in the browser: " + too_many + "\n"), 2u) << err;
    EXPECT_EQ(count_of(err, "[links] could not open mailto in the browser: " + too_many + "\n"), 1u) << err;
    EXPECT_EQ(err.find("desk@"), std::string::npos) << err;
    // Nothing more arrives later.
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(handler_.addresses(), want);
    EXPECT_TRUE(shell_->running());
}

TEST_F(LinksE2E, APopupIsAWindowOfItsOwnThatReachesNoCommandAndCanBeClosed) {
    launch("popup");
    json opened = report({{"kind", "opened"}});
    EXPECT_EQ(opened["stays"], true) << opened.dump() << shell_->stderr_text();
    EXPECT_EQ(opened["closes"], true) << opened.dump();

    // A production page, but in a pop-up: the permission table grants
    // commands in the window "main" only.
    for (const char* from : {"stays", "closes-itself"}) {
        std::string page = std::string("popup-") + from;
        json bridge = report({{"kind", "bridge"}, {"page", page}});
        EXPECT_EQ(bridge["present"], true) << bridge.dump();
        for (const char* command : {"desktop_notify", "open_url", "downtime_is_provisioned"}) {
            json got = report({{"kind", "call"}, {"page", page}, {"command", command}});
            EXPECT_EQ(got["outcome"], "rejected") << got.dump();
            EXPECT_EQ(got["value"], std::string("Command ") + command + " not allowed by ACL") << got.dump();
        }
    }

    // window.close() from its own page closes it.
    EXPECT_TRUE(report({{"kind", "popup-done"}, {"from", "closes-itself"}}).contains("kind"));
    EXPECT_TRUE(window_gone("Pop-up closes-itself"));

    // A real click on the pop-up's own _blank link: with no link-click script
    // in a pop-up (which could not call open_url anyway) it reaches the
    // policy, which hands it over.
    auto stays = shown_window("Pop-up stays");
    ASSERT_TRUE(stays) << shell_->stderr_text();
    EXPECT_TRUE(report({{"kind", "popup-done"}, {"from", "stays"}}).contains("kind"));
    xdotool({"mousemove", "--window", std::to_string(*stays), "200", "40", "click", "1"});
    EXPECT_EQ(handler_.wait_for(1, 20s), std::vector<std::string>{"https://127.0.0.2:47443/from-popup"});

    // Closed the way a window manager closes a window: it goes, the shell
    // and its main window stay.
    x11_.request_close(*stays);
    EXPECT_TRUE(window_gone("Pop-up stays"));
    EXPECT_TRUE(shell_->running());
    EXPECT_EQ(x11_.shown_titles(shell_->pid()), std::vector<std::string>{"Velmora"});
}

} // namespace
} // namespace velmora::testing_support
