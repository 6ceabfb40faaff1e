// The start page in the real shell: loaded from the built-in origin, it
// probes the development target of the development configuration (a loopback
// server on port 3006) and replaces itself with that server's page.
#include <csignal>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell built with the development configuration, and a loopback server
// on its development target's port serving a page that reports where the
// window ended up.
class StartPageInShell : public ::testing::Test {
protected:
    static StandinOptions target_options() {
        StandinOptions options;
        options.port = 3006;
        options.pages = {fs::path(VELMORA_E2E_PAGES) / "dev"};
        return options;
    }

    void SetUp() override {
        auto host = TrayHost::start();
        ASSERT_TRUE(host);
        tray = std::move(*host);
        shell = std::make_unique<ChildProcess>(VELMORA_DEV_SHELL, std::vector<std::string>{}, home.env());
    }

    TempHome home;
    StandinServer server{target_options()};
    std::unique_ptr<TrayHost> tray;
    std::unique_ptr<ChildProcess> shell;
};

TEST_F(StartPageInShell, ReachesTheDevelopmentTargetAndReplacesItself) {
    auto arrived = server.wait_for(
        [](const nlohmann::json& r) { return r.value("path", "") == "/report"; }, 60s);
    ASSERT_TRUE(arrived) << shell->stderr_text();
    const auto& report = (*arrived)["report"];
    // The origin only: the page opened the target itself, not a path of it.
    EXPECT_EQ(report["href"], "http://localhost:3006/");
    // location.replace: the start page left no entry behind.
    EXPECT_EQ(report["historyLength"], 1);

    // The probe came first, and nothing but the probe and the page was asked.
    std::vector<std::string> gets;
    for (const auto& r : server.records())
        if (r["method"] == "GET") gets.push_back(r["path"]);
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets[0], "/api/health");
    EXPECT_EQ(gets[1], "/");
}



TEST_F(StartPageInShell, APageWhoseProcessDiesIsLoadedAgain) {
    auto arrivals = [&] {
        std::size_t n = 0;
        for (const auto& r : server.records()) n += r.value("path", "") == "/report";
        return n;
    };
    ASSERT_TRUE(pump_until([&] { return arrivals() == 1; }, 60s)) << shell->stderr_text();

    int killed = 0;
    for (const auto& child : child_processes(shell->pid())) {
        if (child.name.rfind("WebKitWebProces", 0) != 0) continue;
        ::kill(child.pid, SIGKILL);
        ++killed;
    }
    ASSERT_GT(killed, 0);
    EXPECT_TRUE(pump_until([&] { return arrivals() == 2; }, 60s)) << shell->stderr_text();
    EXPECT_TRUE(shell->running());
    EXPECT_NE(shell->stderr_text().find("[webview] the page's process ended; loading the page again"),
              std::string::npos);
}

} // namespace
} // namespace velmora::testing_support
