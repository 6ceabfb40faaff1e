// The administrator's policy in the real Linux shell: the update test shell
// (signing key, endpoint on the loopback update server, the flow's 30 s and
// 6 h in test time) started with a policy file, its tray read through the
// dbusmenu protocol and its autostart entry on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/text_count.hpp"
#include "support/tray_host.hpp"
#include "support/update_server.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kUpdatePort = 47551;  // the update shells' endpoint
constexpr const char* kTurnedOff = "[updater] updates are turned off by the administrator";

const TrayMenuNode* find_label(const TrayMenuNode& node, const std::string& label) {
    if (node.label == label) return &node;
    for (const auto& c : node.children)
        if (auto* f = find_label(c, label)) return f;
    return nullptr;
}

class PolicyE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The policy file must be root's, and the test makes it.
        if (geteuid() != 0) GTEST_SKIP() << "a policy file of root's needs root";
        char tmpl[] = "/tmp/velmora-policy-e2e-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        fs::create_directories(scratch_ / "files");
        auto host = TrayHost::start();
        ASSERT_TRUE(host) << host.error().message;
        tray_ = std::move(*host);
        server_ = std::make_unique<UpdateServer>(scratch_ / "files",
                                                 std::vector<UpdateListener>{{kUpdatePort, ca_.server_cert(), ca_.server_key()}});
    }
    void TearDown() override {
        shell_.reset();
        server_.reset();
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }

    fs::path policy_file() const { return scratch_ / "policy.json"; }
    // Run as root, the machine-wide folder takes the entry.
    fs::path entry() const { return home_.path() / "etc-xdg" / "autostart" / "com.corvantis.velmora.desktop"; }

    void write_policy(const std::string& text, mode_t mode = 0644) {
        std::ofstream(policy_file()) << text;
        ASSERT_EQ(::chmod(policy_file().c_str(), mode), 0);
    }

    void launch() {
        auto [program, args] = ca_.trusting(VELMORA_UPDATE_SHELL, {"--autostart"});
        auto env = home_.env();
        // 30 s become 8 ms, 6 h become 6 s.
        env["VELMORA_TEST_TIME_DIVISOR"] = "3600";
        env["VELMORA_TEST_POLICY_FILE"] = policy_file().string();
        shell_ = std::make_unique<ChildProcess>(program, args, env);
        auto item = tray_->wait_for_item(60s);
        ASSERT_TRUE(item) << "the shell registered no tray item\n" << shell_->stderr_text();
        item_ = *item;
    }

    const TrayMenuNode autostart_item() {
        auto menu = tray_->menu_layout(item_);
        EXPECT_TRUE(menu) << menu.error().message;
        if (!menu) return {};
        const TrayMenuNode* node = find_label(*menu, "Start at login");
        EXPECT_NE(node, nullptr);
        return node ? *node : TrayMenuNode{};
    }

    std::size_t update_requests() const {
        std::size_t n = 0;
        for (const auto& r : server_->requests()) n += r.value("path", "").rfind("/files/latest.json", 0) == 0;
        return n;
    }

    fs::path scratch_;
    TempHome home_;
    TestCa ca_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<UpdateServer> server_;
    std::unique_ptr<ChildProcess> shell_;
    RegisteredTrayItem item_;
};

TEST_F(PolicyE2E, UpdatesOffAndStartAtLoginOnAreWhatTheShellDoes) {
    write_policy(R"({"UpdatesEnabled": false, "Autostart": true})");
    launch();
    // The entry is made at start; the item shows it checked and greyed.
    ASSERT_TRUE(pump_until([&] { return fs::exists(entry()); }, 10s)) << shell_->stderr_text();
    TrayMenuNode item = autostart_item();
    EXPECT_EQ(item.toggle_state, 1);
    EXPECT_FALSE(item.enabled);
    // A click changes nothing.
    ASSERT_TRUE(tray_->click_menu_item(item_, "Start at login"));
    pump_until([] { return false; }, 1s);
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_EQ(autostart_item().toggle_state, 1);

    // Half of a test 6-hour period past the first check's time: no request.
    pump_until([] { return false; }, 3s);
    EXPECT_EQ(update_requests(), 0u);
    const std::string err = shell_->stderr_text();
    EXPECT_EQ(count_of(err, kTurnedOff), 1u) << err;
    EXPECT_EQ(count_of(err, "[updater]"), 1u) << err;
    EXPECT_EQ(err.find("[policy]"), std::string::npos) << err;
    // The line is in the log for administrators as well, with its time.
    const std::string log = read_file(home_.path() / "state" / "com.corvantis.velmora" / "velmora.log");
    EXPECT_NE(log.find("Z " + std::string(kTurnedOff) + "\n"), std::string::npos) << log;
}

// The other way round, and the proof that this shell does ask when allowed.
TEST_F(PolicyE2E, UpdatesOnAndStartAtLoginOffAreWhatTheShellDoes) {
    write_policy(R"({"UpdatesEnabled": true, "Autostart": false})");
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Velmora\nExec=/opt/velmora/velmora --autostart\n";
    launch();
    ASSERT_TRUE(pump_until([&] { return !fs::exists(entry()); }, 10s)) << shell_->stderr_text();
    TrayMenuNode item = autostart_item();
    EXPECT_EQ(item.toggle_state, 0);
    EXPECT_FALSE(item.enabled);
    ASSERT_TRUE(tray_->click_menu_item(item_, "Start at login"));
    pump_until([] { return false; }, 1s);
    EXPECT_FALSE(fs::exists(entry()));

    EXPECT_TRUE(pump_until([&] { return update_requests() >= 1; }, 30s)) << shell_->stderr_text();
    EXPECT_EQ(shell_->stderr_text().find(kTurnedOff), std::string::npos);
}

// A file anybody may write is no administrator's word: one line, and the
// shell is as without it.
TEST_F(PolicyE2E, AFileOthersMayWriteIsIgnoredWithOneLine) {
    write_policy(R"({"UpdatesEnabled": false, "Autostart": true})", 0666);
    launch();
    TrayMenuNode item = autostart_item();
    EXPECT_EQ(item.toggle_state, 0);
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(pump_until([&] { return update_requests() >= 1; }, 30s)) << shell_->stderr_text();
    const std::string err = shell_->stderr_text();
    EXPECT_EQ(count_of(err, "[policy] " + policy_file().string() +
                                " is ignored: it must belong to root and be writable by root alone\n"),
              1u)
        << err;
    EXPECT_EQ(err.find(kTurnedOff), std::string::npos);
}

} // namespace
} // namespace velmora::testing_support
