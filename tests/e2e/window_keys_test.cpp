// The keys of the real shell's window, pressed for real (xdotool) on pages of
// the HTTPS stand-in: zoom by keys and Ctrl+wheel, seen in the page's CSS
// width; reloads, counted by the stand-in, with and without the cache; the
// history keys; and a page that takes F5 for itself.
#include <cmath>

#include <gtest/gtest.h>

#include "support/standin_shell.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class WindowKeysE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    // `scenario` is a folder of pages/keys/ whose pages come first, or empty.
    void start(const std::string& scenario) {
        const fs::path pages = fs::path(VELMORA_E2E_PAGES) / "keys";
        std::vector<fs::path> folders{pages, fs::path(VELMORA_E2E_PAGES) / "production"};
        if (!scenario.empty()) folders.insert(folders.begin(), pages / scenario);
        run_.start(folders);
        first_ = run_.report({{"kind", "loaded"}, {"load", 1}});
        ASSERT_TRUE(first_.contains("kind")) << run_.shell().stderr_text();
        auto window = run_.shown_window("Velmora");
        ASSERT_TRUE(window) << run_.shell().stderr_text();
        window_ = std::to_string(*window);
    }

    void keys(const std::vector<std::string>& chords) {
        std::vector<std::string> args{"windowfocus", "--sync", window_, "key"};
        args.insert(args.end(), chords.begin(), chords.end());
        ASSERT_EQ(xdotool(args), "");
    }

    // The wheel turned `clicks` notches up (4) or down (5) with Ctrl held,
    // over the page.
    void ctrl_wheel(const std::string& button) {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window_, "mousemove", "--window", window_, "400", "300",
                           "keydown", "ctrl", "click", button, "keyup", "ctrl"}),
                  "");
    }

    // True once the page's latest width report is the CSS width of the
    // window's 1280 pixels at `zoom`.
    bool width_becomes(double zoom) {
        const double want = 1280 / zoom;
        return pump_until(
            [&] {
                auto widths = run_.reports({{"kind", "width"}});
                return !widths.empty() && std::fabs(widths.back()["width"].get<double>() - want) <= 1.5;
            },
            20s);
    }

    std::string last_width() {
        auto widths = run_.reports({{"kind", "width"}});
        return widths.empty() ? "none" : widths.back().dump();
    }

    StandinShell run_{VELMORA_E2E_SHELL};
    std::unique_ptr<TrayHost> tray_;
    json first_;
    std::string window_;
};

TEST_F(WindowKeysE2E, ZoomKeysAndCtrlWheelZoomInBrowserStepsAndTheLevelOutlivesAReload) {
    start("");
    ASSERT_EQ(first_["width"], 1280) << first_.dump();

    const std::pair<std::string, double> steps[] = {
        {"ctrl+plus", 1.1}, {"ctrl+plus", 1.25}, {"ctrl+minus", 1.1}, {"ctrl+equal", 1.25},
        {"ctrl+0", 1.0},    {"ctrl+minus", 0.9}, {"ctrl+KP_Add", 1.0},
    };
    for (const auto& [chord, zoom] : steps) {
        keys({chord});
        EXPECT_TRUE(width_becomes(zoom)) << chord << " -> " << zoom << ", last " << last_width();
    }
    ctrl_wheel("4");
    EXPECT_TRUE(width_becomes(1.1)) << "Ctrl+wheel up, last " << last_width();
    ctrl_wheel("5");
    ctrl_wheel("5");
    EXPECT_TRUE(width_becomes(0.9)) << "Ctrl+wheel down twice, last " << last_width();

    // The window keeps its zoom across its pages' loads.
    keys({"F5"});
    json second = run_.report({{"kind", "loaded"}, {"load", 2}});
    EXPECT_NEAR(second.value("width", 0.0), 1280 / 0.9, 1.5) << second.dump();
}

TEST_F(WindowKeysE2E, ReloadKeysReloadAndTheBypassingOnesSkipTheCache) {
    start("");
    // Each reload is one more request for the page; those that bypass the
    // cache say no-cache, a plain one does not.
    const std::pair<std::string, bool> reloads[] = {
        {"F5", false}, {"ctrl+r", false}, {"ctrl+shift+r", true}, {"ctrl+F5", true}, {"shift+F5", true},
    };
    int load = 1;
    for (const auto& [chord, bypass] : reloads) {
        keys({chord});
        ++load;
        ASSERT_TRUE(run_.report({{"kind", "loaded"}, {"load", load}}).contains("kind")) << chord;
        auto requests = run_.requests("/");
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(load)) << chord;
        const json& request = requests.back();
        const bool no_cache = request.value("cacheControl", "").find("no-cache") != std::string::npos ||
                              request.value("pragma", "") == "no-cache";
        EXPECT_EQ(no_cache, bypass) << chord << " " << request.dump();
    }

    // History: to the next page, back, and forth again; each time the page
    // is shown (loaded again, or from the back-forward cache).
    const auto shown = [&](const char* page) { return run_.reports({{"kind", "shown"}, {"page", page}}).size(); };
    keys({"n"});
    ASSERT_TRUE(run_.report({{"kind", "shown"}, {"page", "/second.html"}}).contains("kind"));
    const std::size_t first_shown = shown("/");
    keys({"alt+Left"});
    EXPECT_TRUE(pump_until([&] { return shown("/") == first_shown + 1; }, 20s)) << run_.shell().stderr_text();
    keys({"alt+Right"});
    EXPECT_TRUE(pump_until([&] { return shown("/second.html") == 2; }, 20s)) << run_.shell().stderr_text();
}

TEST_F(WindowKeysE2E, APageThatHandlesF5OrAltLeftItselfKeepsThem) {
    start("keep");
    keys({"F5"});
    ASSERT_TRUE(run_.report({{"kind", "kept"}, {"key", "F5"}}).contains("kind")) << run_.shell().stderr_text();
    // Back from this page would be the start page, which comes straight
    // back here: one more load.
    keys({"alt+Left"});
    ASSERT_TRUE(run_.report({{"kind", "kept"}, {"key", "ArrowLeft"}}).contains("kind"));
    // Ctrl+R, which the page leaves alone, reloads it: one reload, so neither
    // kept key made one.
    keys({"ctrl+r"});
    ASSERT_TRUE(run_.report({{"kind", "loaded"}, {"load", 2}}).contains("kind"));
    EXPECT_EQ(run_.requests("/").size(), 2u);
    EXPECT_TRUE(run_.reports({{"kind", "loaded"}, {"load", 3}}).empty());
}

} // namespace
} // namespace velmora::testing_support
