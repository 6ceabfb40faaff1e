// The camera and microphone prompt of the real shell, with WebKit's stand-in
// devices (the test shell's VELMORA_TEST_MOCK_CAPTURE): a production page of
// the HTTPS stand-in asks for both, the native prompt names the site and
// what it wants, and the answer, given with real key presses, holds for the
// rest of the run; another origin in the same window is refused without a
// prompt, as is everything else the page asks for, and so are other hosts of
// the production domain and the production host on another port.
#include <gtest/gtest.h>

#include "support/standin_shell.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kQuestion = "localhost:47443 wants to use your camera and microphone";

class CameraPromptE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
        run_.start({fs::path(VELMORA_E2E_PAGES) / "camera", fs::path(VELMORA_E2E_PAGES) / "production"},
                   {{"VELMORA_TEST_MOCK_CAPTURE", "1"}});
        auto window = run_.shown_window("Velmora", 60s);
        ASSERT_TRUE(window) << run_.shell().stderr_text();
        window_ = std::to_string(*window);
    }

    // Answers the open prompt by its button's mnemonic, as a keyboard user;
    // what it showed is kept as build/screenshots/e2e/<screenshot>.
    void answer_prompt(const std::string& mnemonic, const std::string& screenshot) {
        auto prompt = run_.shown_window(kQuestion, 60s);
        ASSERT_TRUE(prompt) << run_.shell().stderr_text();
        fs::create_directories(VELMORA_SCREENSHOT_DIR);
        EXPECT_TRUE(pump_until(
            [&] {
                return run_.x11().screenshot(*prompt, fs::path(VELMORA_SCREENSHOT_DIR) / screenshot).distinct_colours >
                       2;
            },
            20s))
            << "a blank prompt";
        ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(*prompt), "key", mnemonic}), "");
    }

    void press(const std::string& key) { ASSERT_EQ(xdotool({"windowfocus", "--sync", window_, "key", key}), ""); }

    json media(const std::string& label, std::chrono::milliseconds timeout = 60s) {
        return run_.report({{"kind", "media"}, {"label", label}}, timeout);
    }

    std::vector<std::string> shown() { return run_.x11().shown_titles(run_.shell().pid()); }

    static void expect_refused(const json& rest) {
        EXPECT_EQ(rest["notification"]["outcome"], "denied") << rest.dump();
        EXPECT_EQ(rest["screen"]["name"], "NotAllowedError") << rest.dump();
        EXPECT_EQ(rest["place"]["name"], "1") << rest.dump();  // PERMISSION_DENIED
    }

    StandinShell run_{VELMORA_E2E_SHELL};
    std::unique_ptr<TrayHost> tray_;
    std::string window_;
};

TEST_F(CameraPromptE2E, AllowGivesTheProductionPageAStreamAndHoldsOtherOriginsAndKindsAreRefused) {
    answer_prompt("alt+a", "camera-prompt.png");
    json first = media("first");
    EXPECT_EQ(first["outcome"], "stream") << first.dump() << run_.shell().stderr_text();
    EXPECT_EQ(first["tracks"], json::array({"audio", "video"})) << first.dump();
    EXPECT_TRUE(pump_until([&] { return shown() == std::vector<std::string>{"Velmora"}; }, 20s));

    // Asked again: no prompt, the stream at once.
    press("g");
    json again = media("again");
    EXPECT_EQ(again["outcome"], "stream") << again.dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});

    // Notifications, screen capture and location: refused, never asked.
    press("x");
    json rest = run_.report({{"kind", "rest"}});
    expect_refused(rest);
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});

    // Another origin in the same window: refused without a prompt.
    press("o");
    json elsewhere = media("elsewhere@127.0.0.1:47443");
    EXPECT_EQ(elsewhere["outcome"], "error") << elsewhere.dump();
    EXPECT_EQ(elsewhere["name"], "NotAllowedError") << elsewhere.dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});
}

// Fault pinned: every https host of the production domain was asked, on any
// port. Now only the production origin is: another host of the domain and
// the production host on another port are refused without a prompt, though
// the user allowed the production page.
TEST_F(CameraPromptE2E, OtherHostsOfTheDomainAndOtherPortsAreRefusedWithoutAPrompt) {
    StandinOptions other_port;
    other_port.port = kProductionPort + 1;
    other_port.pages = {fs::path(VELMORA_E2E_PAGES) / "camera", fs::path(VELMORA_E2E_PAGES) / "production"};
    other_port.cert = run_.ca().server_cert();
    other_port.key = run_.ca().server_key();
    StandinServer other(other_port);

    answer_prompt("alt+a", "camera-prompt-allowed.png");
    EXPECT_EQ(media("first")["outcome"], "stream") << run_.shell().stderr_text();
    EXPECT_TRUE(pump_until([&] { return shown() == std::vector<std::string>{"Velmora"}; }, 20s));

    press("h");
    json host = media("elsewhere@media.localhost:47443", 30s);
    EXPECT_EQ(host["outcome"], "error") << host.dump() << " shown: " << ::testing::PrintToString(shown());
    EXPECT_EQ(host["name"], "NotAllowedError") << host.dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});

    press("p");
    auto port = other.wait_for(
        [](const json& r) {
            return r.value("path", "") == "/report" && r["report"].is_object() &&
                   r["report"].value("label", "") == "elsewhere@localhost:47444";
        },
        30s);
    ASSERT_TRUE(port) << " shown: " << ::testing::PrintToString(shown()) << run_.shell().stderr_text();
    EXPECT_EQ((*port)["report"]["outcome"], "error") << port->dump();
    EXPECT_EQ((*port)["report"]["name"], "NotAllowedError") << port->dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});
}

TEST_F(CameraPromptE2E, DenyGivesNotAllowedErrorAndHolds) {
    answer_prompt("alt+d", "camera-prompt-denied.png");
    json first = media("first");
    EXPECT_EQ(first["outcome"], "error") << first.dump();
    EXPECT_EQ(first["name"], "NotAllowedError") << first.dump();

    press("g");
    json again = media("again");
    EXPECT_EQ(again["name"], "NotAllowedError") << again.dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});

    // Without the camera the devices' names are the device-information
    // permission's, which is refused.
    press("x");
    json rest = run_.report({{"kind", "rest"}});
    expect_refused(rest);
    EXPECT_EQ(rest["labelled"], 0) << rest.dump();
    EXPECT_EQ(shown(), std::vector<std::string>{"Velmora"});
}

} // namespace
} // namespace velmora::testing_support
