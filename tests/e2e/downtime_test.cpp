// Downtime mode end to end: a production page sets the account up and
// creates a vault secret (kept by a real gnome-keyring on the session bus);
// at the next launch the production server does not answer the probe, the
// start page counts down and opens /downtime, and that page reads the same
// secret back.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/keyring.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

json call_outcome(StandinServer& server, const std::string& page, const std::string& command) {
    auto r = server.wait_for(
        [&](const json& rec) {
            return rec.value("path", "") == "/report" && rec["report"].is_object() &&
                   rec["report"].value("kind", "") == "call" && rec["report"].value("page", "") == page &&
                   rec["report"].value("command", "") == command;
        },
        60s);
    return r ? (*r)["report"] : json{{"outcome", "never reported"}};
}

TEST(DowntimeE2E, ProvisionedAccountOpensDowntimeOfflineWithTheSameSecret) {
    auto keyring = KeyringDaemon::start(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(keyring) << keyring.error().message;
    auto tray = TrayHost::start();
    ASSERT_TRUE(tray);
    TestCa ca;
    TempHome home;
    auto [program, args] = ca.trusting(VELMORA_E2E_SHELL, {});
    const fs::path pages = VELMORA_E2E_PAGES;

    std::string secret;
    {
        StandinOptions online;
        online.port = kProductionPort;
        online.pages = {pages / "downtime", pages / "production"};
        online.cert = ca.server_cert();
        online.key = ca.server_key();
        StandinServer server(online);
        ChildProcess shell(program, args, home.env());

        json provisioned = call_outcome(server, "production", "downtime_set_provisioned");
        EXPECT_EQ(provisioned["outcome"], "resolved") << provisioned.dump() << shell.stderr_text();
        json created = call_outcome(server, "production", "downtime_secret_get");
        ASSERT_EQ(created["outcome"], "resolved") << created.dump() << shell.stderr_text();
        secret = created["value"].get<std::string>();
        EXPECT_EQ(secret.size(), 44u);
        EXPECT_TRUE(fs::exists(home.path() / "config" / "com.corvantis.velmora" / "downtime-provisioned"));

        auto item = (*tray)->wait_for_item(20s);
        ASSERT_TRUE(item);
        ASSERT_TRUE((*tray)->click_menu_item(*item, "Quit"));
        ASSERT_EQ(shell.wait_exit(20s), 0);
        ASSERT_TRUE((*tray)->wait_until_no_items());
    }

    // The next launch: the probe's connection is cut, so the start page is
    // offline; the account is provisioned, so it counts down and opens
    // /downtime of the same origin, which the stand-in still serves.
    StandinOptions offline;
    offline.port = kProductionPort;
    offline.pages = {pages / "downtime", pages / "production"};
    offline.cert = ca.server_cert();
    offline.key = ca.server_key();
    offline.health_status = 0;
    StandinServer server(offline);
    ChildProcess shell(program, args, home.env());

    json read_back = call_outcome(server, "downtime", "downtime_secret_get");
    ASSERT_EQ(read_back["outcome"], "resolved") << read_back.dump() << shell.stderr_text();
    EXPECT_EQ(read_back["value"], secret);

    // The window went nowhere but /downtime: the probe, then the page.
    for (const auto& r : server.records()) {
        if (r["method"] == "GET" && r["path"] != "/bridge_probe.js") {
            EXPECT_TRUE(r["path"] == "/api/health" || r["path"] == "/downtime") << r.dump();
        }
    }
}

} // namespace
} // namespace velmora::testing_support
