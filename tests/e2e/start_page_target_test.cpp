// The start page in the real shell: loaded from the built-in origin, it
// probes the development target of the development configuration (a loopback
// server on port 3006) and replaces itself with that server's page.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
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


// The pids of `parent`'s children whose command name starts with `prefix`.
std::vector<pid_t> children_named(pid_t parent, const std::string& prefix) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && comm.rfind(prefix, 0) == 0) out.push_back(pid);
    }
    return out;
}

TEST_F(StartPageInShell, APageWhoseProcessDiesIsLoadedAgain) {
    auto arrivals = [&] {
        std::size_t n = 0;
        for (const auto& r : server.records()) n += r.value("path", "") == "/report";
        return n;
    };
    ASSERT_TRUE(pump_until([&] { return arrivals() == 1; }, 60s)) << shell->stderr_text();

    auto web = children_named(shell->pid(), "WebKitWebProces");
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGKILL);
    EXPECT_TRUE(pump_until([&] { return arrivals() == 2; }, 60s)) << shell->stderr_text();
    EXPECT_TRUE(shell->running());
    EXPECT_NE(shell->stderr_text().find("[webview] the page's process ended; loading the page again"),
              std::string::npos);
}

} // namespace
} // namespace velmora::testing_support
