// The shell as a user meets it: the real binary under Xvfb in a private D-Bus
// session, its window inspected through X11 and its tray driven through the
// StatusNotifierItem/dbusmenu protocol by a stand-in of the desktop's tray.
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.hpp"

#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/tray_host.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;

const TrayMenuNode* find_label(const TrayMenuNode& node, const std::string& label) {
    if (node.label == label) return &node;
    for (const auto& c : node.children)
        if (auto* f = find_label(c, label)) return f;
    return nullptr;
}

class ShellE2E : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = home_dir_.path();
        auto host = TrayHost::start();
        ASSERT_TRUE(host) << host.error().message;
        tray_ = std::move(*host);
    }
    void TearDown() override { shell_.reset(); }

    std::map<std::string, std::string> env() const { return home_dir_.env(); }

    void launch(std::vector<std::string> args = {}) {
        shell_ = std::make_unique<ChildProcess>(VELMORA_E2E_SHELL, args, env());
        auto item = tray_->wait_for_item(kStartTimeout);
        ASSERT_TRUE(item) << "the shell registered no tray item\n" << shell_->stderr_text();
        item_ = *item;
    }

    // GTK makes the X window when the window is first shown, so a window kept
    // in the tray has none yet.
    std::optional<unsigned long> x_window() { return x_.find_window(shell_->pid(), "Velmora"); }

    void wait_window() {
        ASSERT_TRUE(pump_until([&] { auto w = x_.find_window(shell_->pid(), "Velmora");
            window_ = w.value_or(0);
            return window_ != 0; },
                               10s));
    }

    bool eventually_viewable(bool want) {
        if (window_ == 0) wait_window();
        return pump_until([&] { return x_.is_viewable(window_) == want; }, 20s);
    }

    TempHome home_dir_;
    fs::path home_;
    X11Session x_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<ChildProcess> shell_;
    RegisteredTrayItem item_;
    unsigned long window_ = 0;
};

TEST_F(ShellE2E, StartsShownOnTheStartPageWithItsTrayIcon) {
    launch();
    ASSERT_TRUE(eventually_viewable(true));

    // The start page is painted: the card, logo and text give the window many
    // colours; a blank web view has one.
    ScreenshotStats stats;
    bool painted = pump_until(
        [&] {
            stats = x_.screenshot(window_, fs::path(VELMORA_SCREENSHOT_DIR) / "start-page.png");
            return stats.distinct_colours > 200;
        },
        30s);
    EXPECT_TRUE(painted) << "distinct colours: " << stats.distinct_colours;
    EXPECT_EQ(stats.width, 1280);
    EXPECT_EQ(stats.height, 800);

    auto props = tray_->properties(item_);
    ASSERT_TRUE(props) << props.error().message;
    EXPECT_EQ(props->title, "Velmora");
    EXPECT_EQ(props->tooltip_title, "Velmora");
    EXPECT_FALSE(props->icon_pixmaps.empty());
    // Registered by bus name, never by name + path.
    EXPECT_EQ(item_.service.find('/'), std::string::npos) << item_.service;

    auto menu = tray_->menu_layout(item_);
    ASSERT_TRUE(menu) << menu.error().message;
    ASSERT_EQ(menu->children.size(), 4u);
    EXPECT_EQ(menu->children[0].label, "Open Velmora");
    EXPECT_EQ(menu->children[1].label, "Start at login");
    EXPECT_EQ(menu->children[1].toggle_type, "checkmark");
    EXPECT_EQ(menu->children[1].toggle_state, 0);
    EXPECT_EQ(menu->children[2].type, "separator");
    EXPECT_EQ(menu->children[3].label, "Quit");
}

TEST_F(ShellE2E, AutostartArgumentKeepsTheWindowInTheTrayUntilAskedFor) {
    launch({"--autostart"});
    // The tray item is up (it is created after the window); the window is not
    // on screen.
    auto w = x_window();
    EXPECT_FALSE(w && x_.is_viewable(*w));
    ASSERT_TRUE(tray_->click_menu_item(item_, "Open Velmora"));
    EXPECT_TRUE(eventually_viewable(true));
}

TEST_F(ShellE2E, CloseHidesTheWindowAndTheTrayBringsItBack) {
    launch();
    ASSERT_TRUE(eventually_viewable(true));
    x_.request_close(window_);
    ASSERT_TRUE(eventually_viewable(false));
    EXPECT_TRUE(shell_->running());
    EXPECT_EQ(tray_->items().size(), 1u);

    ASSERT_TRUE(tray_->activate(item_));
    EXPECT_TRUE(eventually_viewable(true));

    // Closing again works the same: the window was hidden, never destroyed.
    x_.request_close(window_);
    ASSERT_TRUE(eventually_viewable(false));
    ASSERT_TRUE(tray_->activate(item_));
    EXPECT_TRUE(eventually_viewable(true));
}

TEST_F(ShellE2E, QuitEndsTheProcessWithZero) {
    launch();
    ASSERT_TRUE(tray_->click_menu_item(item_, "Quit"));
    EXPECT_EQ(shell_->wait_exit(20s), 0) << shell_->stderr_text();
    EXPECT_TRUE(tray_->wait_until_no_items());
}

TEST_F(ShellE2E, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    launch();
    // Run as root, the machine-wide folder ($XDG_CONFIG_DIRS) takes the entry;
    // otherwise the user's folder does.
    fs::path entry = (geteuid() == 0 ? home_ / "etc-xdg" : home_ / "config") / "autostart" /
                     "com.corvantis.velmora.desktop";
    ASSERT_TRUE(tray_->click_menu_item(item_, "Start at login"));
    ASSERT_TRUE(pump_until([&] { return fs::exists(entry); }, 10s)) << shell_->stderr_text();
    std::string text = read_file(entry);
    EXPECT_NE(text.find("Exec=" + std::string(VELMORA_E2E_SHELL) + " --autostart\n"), std::string::npos)
        << text;
    auto menu = tray_->menu_layout(item_);
    ASSERT_TRUE(menu);
    EXPECT_EQ(find_label(*menu, "Start at login")->toggle_state, 1);

    ASSERT_TRUE(tray_->click_menu_item(item_, "Start at login"));
    EXPECT_TRUE(pump_until([&] { return !fs::exists(entry); }, 10s));
    menu = tray_->menu_layout(item_);
    ASSERT_TRUE(menu);
    EXPECT_EQ(find_label(*menu, "Start at login")->toggle_state, 0);
}

TEST_F(ShellE2E, AFailedAutostartChangeIsReportedAndTheMarkSetBack) {
    // A file where the autostart folders should be: writing fails with an
    // error that is not "access denied", in either location.
    fs::create_directories(home_ / "etc-xdg");
    std::ofstream(home_ / "etc-xdg" / "autostart") << "not a folder";
    launch();
    ASSERT_TRUE(tray_->click_menu_item(item_, "Start at login"));
    ASSERT_TRUE(pump_until(
        [&] {
            return shell_->stderr_text().find("[autostart] could not change the setting: ") !=
                   std::string::npos;
        },
        10s))
        << shell_->stderr_text();
    bool reverted = pump_until(
        [&] {
            auto menu = tray_->menu_layout(item_);
            return menu && find_label(*menu, "Start at login")->toggle_state == 0;
        },
        10s);
    EXPECT_TRUE(reverted);
}

TEST(ShellE2EStartup, AConfigurationWithoutTheMainWindowIsFatal) {
    ChildProcess shell(VELMORA_E2E_SHELL_NO_MAIN, {}, {});
    auto code = shell.wait_exit(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_NE(shell.stderr_text().find("error while running Velmora desktop app: the shell's "
                                       "configuration has no window labelled \"main\""),
              std::string::npos)
        << shell.stderr_text();
}

// The bridge's module is looked for only in "webext" beside the executable;
// a shell that cannot use it there refuses to start rather than run without
// its bridge or load code others can change.
TEST(ShellE2EStartup, TheBridgeModuleComesOnlyFromBesideTheExecutable) {
    const fs::path built = VELMORA_E2E_SHELL;
    const std::string module_name = "libvelmora-bridge-webext.so";
    ASSERT_TRUE(fs::exists(built.parent_path() / "webext" / module_name));
    // No folder of the build is baked into the binary to fall back on.
    const fs::path build_dir = built.parent_path().parent_path().parent_path();
    EXPECT_EQ(read_file(built).find((build_dir / "webext").string()), std::string::npos);

    TempHome home;
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        std::string message;
    };
    const auto copy_module = [&](const fs::path& dir) {
        fs::create_directory(dir / "webext");
        fs::copy_file(built.parent_path() / "webext" / module_name, dir / "webext" / module_name);
    };
    const Case cases[] = {
        {"no folder", [](const fs::path&) {}, "the command bridge's module folder {dir}/webext is missing"},
        {"no module", [](const fs::path& dir) { fs::create_directory(dir / "webext"); },
         "the command bridge's web-process module {dir}/webext/" + module_name + " is missing"},
        {"folder writable by all",
         [&](const fs::path& dir) {
             copy_module(dir);
             fs::permissions(dir / "webext", fs::perms::others_write, fs::perm_options::add);
         },
         "the command bridge's module folder {dir}/webext is writable by every user"},
        {"module writable by all",
         [&](const fs::path& dir) {
             copy_module(dir);
             fs::permissions(dir / "webext" / module_name, fs::perms::others_write, fs::perm_options::add);
         },
         "the command bridge's web-process module {dir}/webext/" + module_name + " is writable by every user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home.path() / (std::string("moved-") + std::to_string(&c - cases));
        fs::create_directories(dir);
        fs::copy_file(built, dir / "velmora");
        c.arrange(dir);
        ChildProcess shell(dir / "velmora", {}, home.env());
        auto code = shell.wait_exit(60s);
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(*code, 0);
        std::string message = c.message;
        message.replace(message.find("{dir}"), 5, dir.string());
        EXPECT_NE(shell.stderr_text().find("error while running Velmora desktop app: " + message),
                  std::string::npos)
            << shell.stderr_text();
    }
}

} // namespace
} // namespace velmora::testing_support
