// The command bridge in the real shell: pages served by an HTTPS stand-in of
// the production server (its certificate signed by a CA made by the test)
// call the shell through window.__VELMORA_SHELL__ and post every outcome
// back; the test asserts on what the server received. Every test runs on
// both transports: the pages' call channels, and WebKit user messages (the
// e2e shell's VELMORA_TEST_BRIDGE_CHANNEL=off, the path a page takes when the
// shell gives it no channel).
#include <algorithm>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

enum class Transport { Channel, UserMessages };

void PrintTo(Transport transport, std::ostream* out) {
    *out << (transport == Transport::Channel ? "call channel" : "user messages");
}

class BridgeE2E : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    // Serves the pages of `folders` (the first that has a file wins; a
    // relative one is a folder of the e2e pages), then starts `shell` on the
    // transport under test.
    void launch(const std::string& shell, std::vector<std::string> folders = {"production"}) {
        StandinOptions options;
        options.port = kProductionPort;
        for (const auto& folder : folders) options.pages.push_back(fs::path(VELMORA_E2E_PAGES) / folder);
        options.cert = ca_.server_cert();
        options.key = ca_.server_key();
        server_ = std::make_unique<StandinServer>(options);
        auto env = home_.env();
        if (GetParam() == Transport::UserMessages) env["VELMORA_TEST_BRIDGE_CHANNEL"] = "off";
        auto [program, args] = ca_.trusting(shell, {});
        shell_ = std::make_unique<ChildProcess>(program, args, env);
    }

    // The report of `command` from `page`, once it has arrived.
    json call_outcome(const std::string& page, const std::string& command) {
        auto r = server_->wait_for(
            [&](const json& rec) {
                return rec.value("path", "") == "/report" && rec["report"].is_object() &&
                       rec["report"].value("kind", "") == "call" && rec["report"].value("page", "") == page &&
                       rec["report"].value("command", "") == command;
            },
            60s);
        if (!r) return json{{"outcome", "never reported"}, {"stderr", shell_->stderr_text()}};
        return (*r)["report"];
    }

    json report_of(const std::string& kind) {
        auto r = server_->wait_for(
            [&](const json& rec) {
                return rec.value("path", "") == "/report" && rec["report"].is_object() &&
                       rec["report"].value("kind", "") == kind;
            },
            60s);
        return r ? (*r)["report"] : json{};
    }

    TestCa ca_;
    TempHome home_;
    std::unique_ptr<StandinServer> server_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<ChildProcess> shell_;
};

TEST_P(BridgeE2E, ProductionPageMayCallTheFourAndOtherPagesNone) {
    launch(VELMORA_E2E_SHELL);

    // The bridge object is there, holds nothing but invoke, and cannot be
    // replaced by the page.
    json bridge = report_of("bridge");
    ASSERT_TRUE(bridge.is_object()) << shell_->stderr_text();
    EXPECT_EQ(bridge["present"], true);
    EXPECT_EQ(bridge["keys"], json::array({"invoke"}));
    json tamper = report_of("tamper");
    EXPECT_EQ(tamper["unchanged"], true);
    EXPECT_EQ(tamper["frozen"], true);

    struct Want {
        const char* page;
        const char* command;
        bool granted;
    };
    const Want table[] = {
        {"production", "downtime_is_provisioned", false},
        {"production", "desktop_notify", true},
        {"production", "downtime_set_provisioned", true},
        {"production", "downtime_secret_get", true},
        {"production", "downtime_secret_delete", true},
        {"production", "plugin:opener|open_url", false},
        {"production", "no_such_command", false},
        {"other", "desktop_notify", false},
        {"other", "downtime_secret_get", false},
        {"other", "downtime_is_provisioned", false},
    };
    for (const auto& want : table) {
        SCOPED_TRACE(std::string(want.page) + " " + want.command);
        json got = call_outcome(want.page, want.command);
        EXPECT_EQ(got["outcome"], "rejected") << got.dump();
        if (want.granted)
            EXPECT_NE(got["value"], acl(want.command)) << got.dump();
        else
            EXPECT_EQ(got["value"], acl(want.command)) << got.dump();
    }

    // Bad input settles with the bridge's own texts; the shell lives on.
    EXPECT_EQ(call_outcome("production", "args-not-object")["value"],
              "invalid args `vaultId` for command `downtime_secret_delete`: command downtime_secret_delete "
              "missing required key vaultId");
    // Infinity has no JSON form: the page's JSON.stringify sends null.
    EXPECT_EQ(call_outcome("production", "number-out-of-range")["value"],
              "invalid args `provisioned` for command `downtime_set_provisioned`: invalid type: null, "
              "expected a boolean");
    EXPECT_EQ(call_outcome("production", "deeply-nested")["value"],
              "invalid args for command `downtime_secret_get`: the arguments are nested too deeply");
    // Deeper still, the page's own JSON.stringify gives up; the call still
    // settles, with a plain string.
    json too_deep = call_outcome("production", "too-deep-to-send");
    EXPECT_EQ(too_deep["outcome"], "rejected");
    EXPECT_EQ(too_deep["type"], "string") << too_deep.dump(0).substr(0, 300);
    // Shown, cut to its bounds; a notification answers null.
    json huge_title = call_outcome("production", "huge-title");
    EXPECT_EQ(huge_title["outcome"], "resolved") << huge_title.dump(0).substr(0, 300);
    EXPECT_EQ(huge_title["value"], nullptr);
    json huge = call_outcome("production", "huge-command");
    EXPECT_EQ(huge["outcome"], "rejected");
    EXPECT_TRUE(huge["value"] == acl(std::string(1 << 19, 'x'))) << huge.dump().substr(0, 200);
    // The name is compared and echoed whole, U+0000 and all.
    EXPECT_EQ(call_outcome("production", "nul-in-name")["value"],
              acl(std::string("downtime_is_provisioned\0junk", 28)));
    // Keys the command does not read are ignored, even ill-formed ones.
    json odd_key = call_outcome("production", "lone-surrogate-key");
    EXPECT_EQ(odd_key["outcome"], "resolved") << odd_key.dump();
    // Arguments that have no JSON form reject with a plain string.
    json cyclic = call_outcome("production", "cyclic-args");
    EXPECT_EQ(cyclic["outcome"], "rejected");
    EXPECT_EQ(cyclic["type"], "string") << cyclic.dump();
    EXPECT_TRUE(shell_->running());

    // A frame of another origin has no bridge and cannot reach its parent's.
    json frame = report_of("frame");
    EXPECT_EQ(frame["own"], "undefined");
    EXPECT_EQ(frame["parentReachable"], false);
}

TEST_P(BridgeE2E, BuiltInPageMayCallOnlyDowntimeIsProvisioned) {
    launch(VELMORA_BUILTIN_PROBE_SHELL);
    json bridge = report_of("bridge");
    ASSERT_TRUE(bridge.is_object()) << shell_->stderr_text();
    EXPECT_EQ(bridge["present"], true);

    json provisioned = call_outcome("builtin", "downtime_is_provisioned");
    EXPECT_NE(provisioned["value"], acl("downtime_is_provisioned")) << provisioned.dump();
    for (const char* command :
         {"desktop_notify", "downtime_set_provisioned", "downtime_secret_get", "downtime_secret_delete"}) {
        json got = call_outcome("builtin", command);
        EXPECT_EQ(got["outcome"], "rejected") << got.dump();
        EXPECT_EQ(got["value"], acl(command)) << got.dump();
    }
}

TEST_P(BridgeE2E, CallsInFlightAnsweredInOrderPerWindowAndAfterThePagesProcessDies) {
    launch(VELMORA_E2E_SHELL, {"bridge_channel", "production"});

    // 3000 calls made at once from the page's first script: all settled, in
    // order, each with its own answer. Then 80 MiB of calls at once, and as
    // much in answers: the regression test for both ends of a channel
    // holding back, each waiting for the other.
    json first = report_of("burst");
    ASSERT_TRUE(first.is_object()) << shell_->stderr_text();
    EXPECT_EQ(first["answered"], 3000);
    EXPECT_EQ(first["inOrder"], true);
    EXPECT_EQ(first["matched"], true);

    json large = report_of("large-burst");
    ASSERT_TRUE(large.is_object()) << shell_->stderr_text();
    EXPECT_EQ(large["answered"], 160);
    EXPECT_EQ(large["matched"], true);

    // A pop-up in the same web process: its calls are the pop-up window's,
    // refused, though its page is of the production origin.
    json popup = report_of("popup");
    ASSERT_TRUE(popup.is_object()) << shell_->stderr_text();
    EXPECT_EQ(popup["results"][0]["value"], acl("downtime_secret_delete")) << popup.dump();
    EXPECT_EQ(popup["results"][1]["value"], acl("desktop_notify")) << popup.dump();
    // Once it has closed, the main window's page still reaches its commands.
    json after = report_of("after-popup");
    EXPECT_EQ(after["outcome"], "rejected") << after.dump();
    EXPECT_EQ(after["value"], "invalid args `vaultId` for command `downtime_secret_delete`: command "
                              "downtime_secret_delete missing required key vaultId");

    // The page's web process dies: the shell goes on, loads the page again,
    // and the new page's calls are answered.
    int killed = 0;
    for (const auto& child : child_processes(shell_->pid())) {
        if (child.name.rfind("WebKitWebProces", 0) != 0) continue;
        ::kill(child.pid, SIGKILL);
        ++killed;
    }
    ASSERT_GT(killed, 0);
    std::vector<json> bursts;
    pump_until(
        [&] {
            bursts.clear();
            for (const auto& r : server_->records())
                if (r.value("path", "") == "/report" && r["report"].is_object() &&
                    r["report"].value("kind", "") == "burst")
                    bursts.push_back(r["report"]);
            return bursts.size() == 2;
        },
        60s);
    ASSERT_EQ(bursts.size(), 2u) << shell_->stderr_text();
    const json& again = bursts[1];
    EXPECT_EQ(again["answered"], 3000);
    EXPECT_EQ(again["inOrder"], true);
    EXPECT_EQ(again["matched"], true);
    EXPECT_TRUE(shell_->running());
}

// The fault: a page of any origin in the main window made the shell take a
// call of up to 256 MiB (and an answer of up to 1 GiB) and keep the buffers'
// room after it; one 200 MiB call raised the shell's peak by some 600 MiB
// and left 400 MiB held until the channel closed.
TEST_P(BridgeE2E, OversizedCallRefusedWithoutTheShellTakingOrKeepingItsMemory) {
    // The page waits for /go, which this folder serves once the shell's
    // memory has been read.
    const fs::path go = home_.path() / "go";
    fs::create_directories(go);
    launch(VELMORA_E2E_SHELL, {go.string(), "bridge_limits", "production"});
    ASSERT_TRUE(report_of("limits-ready").is_object()) << shell_->stderr_text();
    // Once what the shell sets up after the first page load has settled:
    // four readings a quarter of a second apart within 256 KiB.
    std::vector<std::uint64_t> samples;
    std::optional<ResidentMemory> before;
    for (int i = 0; i < 40; ++i) {
        before = resident_memory(shell_->pid());
        if (!before) break;
        samples.push_back(before->now_kib);
        if (samples.size() >= 4) {
            auto [low, high] = std::minmax_element(samples.end() - 4, samples.end());
            if (*high - *low < 256) break;
        }
        pump_until([] { return false; }, 250ms);
    }
    ASSERT_TRUE(before);
    std::ofstream(go / "go") << "go";

    json got = report_of("limits");
    ASSERT_TRUE(got.is_object()) << shell_->stderr_text();
    // Compared whole, shown cut: the old shell echoed 200 MiB names.
    for (const char* call : {"huge", "nameOver", "argsOver"}) {
        const json refusal = {{"outcome", "rejected"}, {"value", "the call is too large to send"}, {"type", "string"}};
        EXPECT_TRUE(got[call] == refusal) << call << ": " << got[call].dump().substr(0, 200);
    }
    EXPECT_EQ(got["nearCap"]["outcome"], "rejected");
    EXPECT_EQ(got["nearCap"]["echoed"], true);
    EXPECT_EQ(got["burst"]["answered"], 48);
    EXPECT_EQ(got["burst"]["matched"], true);

    // The shell gives back what the calls took, and never took hundreds of
    // MiB for them.
    constexpr std::uint64_t kFewMiB = 8 << 10, kPeakRise = 64 << 10;
    std::optional<ResidentMemory> after;
    pump_until(
        [&] {
            after = resident_memory(shell_->pid());
            return after && after->now_kib <= before->now_kib + kFewMiB;
        },
        5s);
    ASSERT_TRUE(after);
    EXPECT_LE(after->now_kib, before->now_kib + kFewMiB)
        << "resident " << before->now_kib << " KiB before the calls, " << after->now_kib << " KiB after";
    EXPECT_LE(after->peak_kib, before->peak_kib + kPeakRise)
        << "peak " << before->peak_kib << " KiB before the calls, " << after->peak_kib << " KiB after";
    EXPECT_TRUE(shell_->running());
}

INSTANTIATE_TEST_SUITE_P(Transports, BridgeE2E, ::testing::Values(Transport::Channel, Transport::UserMessages),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return param.param == Transport::Channel ? "Channel" : "UserMessages";
                         });

} // namespace
} // namespace velmora::testing_support
