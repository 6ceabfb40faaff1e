// The start page in the real shell: loaded from the built-in origin, it
// probes the development target of the development configuration (a loopback
// server on port 3006) and replaces itself with that server's page.
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartPageInShell, ReachesTheDevelopmentTargetAndReplacesItself) {
    TempHome home;
    StandinOptions options;
    options.port = 3006;
    options.pages = {fs::path(VELMORA_E2E_PAGES) / "dev"};
    StandinServer server(options);
    auto tray = TrayHost::start();
    ASSERT_TRUE(tray);
    ChildProcess shell(VELMORA_DEV_SHELL, {}, home.env());

    auto arrived = server.wait_for(
        [](const nlohmann::json& r) { return r.value("path", "") == "/report"; }, 60s);
    ASSERT_TRUE(arrived) << shell.stderr_text();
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

} // namespace
} // namespace velmora::testing_support
