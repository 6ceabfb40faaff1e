/*
 * Drives the application shell through fakes of its event loop, web view host, tray and autostart
 * entry, so no display or real system setting is touched. Each test prepares a fixture, builds the
 * shell from it, runs setup, and then plays the user by choosing tray items, clicking the icon or
 * sending window events. The outcome is read from the state of the fakes and from what was printed
 * to stderr. Settings that setup should see have to be in place before the shell is built, while
 * failures meant for a later step are switched on after setup.
 */
#include <gtest/gtest.h>

#include "platform/fakes/fake_shell_ports.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_texts.hpp"

namespace velmora::shell {
namespace {

using fakes::FakeAutostart;
using fakes::FakeEventLoop;
using fakes::FakeTrayFactory;
using fakes::FakeWebViewHost;

// The smallest configuration that setup accepts: one window labelled "main". It is defined as
// hidden, so a window that is visible after setup was shown by the shell and not by its
// definition.
AppConfig test_config() {
    AppConfig c;
    c.identifier = "com.corvantis.velmora";
    c.product_name = "Velmora";
    WindowDefinition main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Velmora";
    main.visible = false;
    c.windows.push_back(main);
    return c;
}

// Holds the fakes together with the shell under test. The shell is declared last and is therefore
// destroyed first, while the fakes it was given still exist.
struct Rig {
    AppConfig config = test_config();
    FakeEventLoop loop;
    FakeWebViewHost host;
    FakeTrayFactory trays;
    FakeAutostart autostart;
    // Exit code passed to the callback that ends the process at once; empty as long as that
    // callback was not called.
    std::optional<int> exited_now;
    std::vector<std::string> args{"/opt/velmora/velmora"};
    // Left empty unless a test sets it; the shell then has no updates to start.
    std::function<Status()> start_updates;
    AdminPolicy policy;
    std::unique_ptr<AppShell> shell;

    // Builds the shell from the current members without running setup. The exit callback captures
    // this, so a rig must stay where it is once the shell exists.
    AppShell& make() {
        shell = std::make_unique<AppShell>(
            config, ShellPorts{loop, host, trays, autostart},
            ShellSettings{args, "Start at login", {}, [this](int code) { exited_now = code; }, start_updates, policy});
        return *shell;
    }
    // This and tray() dereference what the fakes recorded, so they may be used only after setup
    // has created the window and the icon.
    fakes::FakeWindow& main() { return *host.window("main"); }
    fakes::FakeTrayIcon& tray() { return *trays.last; }
};

TEST(AppShellSetup, FailsWithoutAWindowLabelledMain) {
    Rig rig;
    rig.config.windows[0].label = "other";
    auto result = rig.make().setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the shell's configuration has no window labelled \"main\"");
    // The missing window is noticed before a tray icon is created, so a failed start leaves no
    // icon behind.
    EXPECT_EQ(rig.trays.last, nullptr);
}

// The window comes first: when it fails, no tray icon is attempted. The second rig lets the window
// succeed so that the tray alone is the cause of the failure.
TEST(AppShellSetup, WindowOrTrayFailureIsFatal) {
    Rig a;
    a.host.fail_create = true;
    EXPECT_FALSE(a.make().setup());
    EXPECT_EQ(a.trays.last, nullptr);

    Rig b;
    b.trays.fail_create = true;
    auto result = b.make().setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the tray icon could not be created");
}

TEST(AppShellSetup, BuildsTheTrayIconAndMenu) {
    Rig rig;
    rig.autostart.enabled = true;
    ASSERT_TRUE(rig.make().setup());
    const TrayIconSpec& spec = rig.tray().spec;
    EXPECT_EQ(spec.id, "main");
    EXPECT_EQ(spec.tooltip, "Velmora");
    EXPECT_FALSE(spec.menu_on_left_click);
    // An ASSERT, because the loop below indexes four items and must not run on a shorter menu.
    ASSERT_EQ(spec.menu.size(), 4u);
    using K = TrayMenuItem::Kind;
    struct Want { K kind; const char* id; const char* text; bool checked; };
    // The order matters to other tests, which reach the autostart item as menu[1] and quit as
    // menu[3]. The check mark is expected because the entry was enabled before setup.
    const Want want[] = {{K::Plain, "open", "Open Velmora", false},
                         {K::Check, "autostart", "Start at login", true},
                         {K::Separator, "", "", false},
                         {K::Plain, "quit", "Quit", false}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spec.menu[i].kind, want[i].kind);
        EXPECT_EQ(spec.menu[i].id, want[i].id);
        EXPECT_EQ(spec.menu[i].text, want[i].text);
        EXPECT_TRUE(spec.menu[i].enabled);
        EXPECT_EQ(spec.menu[i].checked, want[i].checked);
    }
}

// The entry is really enabled, so an unchecked item shows that the failed read counts as "off".
// The error neither stops setup nor prints anything.
TEST(AppShellSetup, AutostartReadErrorLeavesTheItemUnchecked) {
    Rig rig;
    rig.autostart.enabled = true;
    rig.autostart.fail_read = "denied";
    // Capturing has to begin before setup, and GetCapturedStderr ends it; googletest allows only
    // one capture of stderr at a time.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.make().setup());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(rig.tray().spec.menu[1].checked);
}

TEST(AppShellSetup, VisibilityFollowsTheAutostartArgument) {
    struct Case { std::vector<std::string> args; bool shown; };
    // The argument hides the window at any position after the program name, but it has to match
    // exactly: a value appended with "=" or another letter case leaves the window shown.
    const Case cases[] = {
        {{"/opt/velmora/velmora"}, true},
        {{"/opt/velmora/velmora", "--autostart"}, false},
        {{"/opt/velmora/velmora", "--verbose", "--autostart"}, false},
        {{"/opt/velmora/velmora", "--autostart=1"}, true},
        {{"/opt/velmora/velmora", "--AUTOSTART"}, true},
        {{"/opt/velmora/velmora", "anything"}, true},
    };
    // Each case needs its own rig, since the arguments are evaluated during setup and a window
    // once shown would affect the next case.
    for (const auto& c : cases) {
        Rig rig;
        rig.args = c.args;
        ASSERT_TRUE(rig.make().setup());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(rig.main().visible, c.shown);
        EXPECT_EQ(rig.main().focused, c.shown);
        // Whatever the definition says, the window is created hidden.
        EXPECT_FALSE(rig.main().definition().visible);
    }
}

TEST(AppShellWindow, ShowRoutineRestoresShowsAndFocusesEvenAfterAFailure) {
    Rig rig;
    // Starting hidden makes the final visibility check meaningful: only the routine under test can
    // have shown the window.
    rig.args.push_back("--autostart");
    ASSERT_TRUE(rig.make().setup());
    rig.main().minimized = true;
    rig.main().fail_unminimize = true;
    // Drops whatever setup recorded, so the comparison below sees the calls of show_main_window
    // alone.
    rig.main().calls.clear();
    rig.shell->show_main_window();
    EXPECT_EQ(rig.main().calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(rig.main().visible);
}

TEST(AppShellWindow, CloseRequestIsCancelledAndHidesTheWindow) {
    Rig rig;
    AppShell& shell = rig.make();
    int hooks = 0;
    shell.set_close_hook([&] { ++hooks; });
    ASSERT_TRUE(shell.setup());
    // A default-constructed event serves as the close request; the shell answers by setting
    // prevent_close on it.
    WindowEvent close;
    shell.on_window_event(rig.main(), close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(rig.main().visible);
    EXPECT_EQ(hooks, 1);

    // Another window's close is left alone.
    WindowDefinition popup;
    popup.label = "popup";
    fakes::FakeWindow other(popup);
    // Set visible so that a shell which hid every closing window would be caught. The hook count
    // staying at 1 shows that the hook is tied to the main window too.
    other.visible = true;
    WindowEvent other_close;
    shell.on_window_event(other, other_close);
    EXPECT_FALSE(other_close.prevent_close);
    EXPECT_TRUE(other.visible);
    EXPECT_EQ(hooks, 1);
}

TEST(AppShellTray, OpenAndQuit) {
    Rig rig;
    rig.args.push_back("--autostart");
    ASSERT_TRUE(rig.make().setup());
    rig.tray().choose("open");
    EXPECT_TRUE(rig.main().visible);
    // An unknown item id is ignored and must not fall through to quitting.
    rig.tray().choose("nonsense");
    EXPECT_FALSE(rig.loop.exit_requested);
    rig.tray().choose("quit");
    EXPECT_EQ(rig.loop.exit_requested, 0);
    // An optional holding 0 would count as true here, so this passes only if the direct exit was
    // never used. The normal way out is through the event loop.
    EXPECT_FALSE(rig.exited_now);
}

TEST(AppShellTray, QuitEndsTheProcessWhenTheLoopCannotBeReached) {
    Rig rig;
    // The loop refuses the exit request, which forces the fallback: the callback receives the same
    // code 0 that the loop would have got.
    rig.loop.refuse_exit = true;
    ASSERT_TRUE(rig.make().setup());
    rig.tray().choose("quit");
    EXPECT_EQ(rig.exited_now, 0);
}

// Choosing the item twice covers both directions, first enabling the entry and then disabling it
// again.
TEST(AppShellTray, AutostartItemFollowsTheCheckMark) {
    Rig rig;
    ASSERT_TRUE(rig.make().setup());
    rig.tray().choose("autostart");
    EXPECT_TRUE(rig.autostart.enabled);
    rig.tray().choose("autostart");
    EXPECT_FALSE(rig.autostart.enabled);
}

// Runs both ways: a failed enabling must leave the mark off, and a failed disabling must leave it
// on.
TEST(AppShellTray, FailedAutostartChangeIsReportedAndTheMarkSetBack) {
    for (bool initially : {false, true}) {
        Rig rig;
        rig.autostart.enabled = initially;
        ASSERT_TRUE(rig.make().setup());
        // Set only after setup, so that the menu choice is the first change to meet the failure.
        rig.autostart.fail_change = "/etc/xdg/autostart: Read-only file system";
        testing::internal::CaptureStderr();
        rig.tray().choose("autostart");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[autostart] could not change the setting: /etc/xdg/autostart: Read-only file system\n");
        EXPECT_EQ(rig.tray().is_checked("autostart").value(), initially);
        EXPECT_EQ(rig.autostart.enabled, initially);
    }
}

// The administrator's Autostart policy: the entry is made to match at
// start, the item shows it greyed, and choosing it anyway changes nothing.
TEST(AppShellPolicy, AFixedAutostartIsMadeSoAndTheItemIsGreyed) {
    for (bool wanted : {false, true}) {
        // All four combinations are tried, including those where nothing has to change. With the
        // policy off and the entry on, setup must switch the entry off and show the item
        // unchecked.
        for (bool initially : {false, true}) {
            SCOPED_TRACE(std::string("policy ") + (wanted ? "on" : "off") + ", entry " + (initially ? "on" : "off"));
            Rig rig;
            rig.autostart.enabled = initially;
            rig.policy.autostart = wanted;
            testing::internal::CaptureStderr();
            ASSERT_TRUE(rig.make().setup());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(rig.autostart.enabled, wanted);
            const TrayMenuItem& item = rig.tray().spec.menu[1];
            EXPECT_EQ(item.id, "autostart");
            EXPECT_EQ(item.checked, wanted);
            EXPECT_FALSE(item.enabled);
            // The other items stay as they are.
            EXPECT_TRUE(rig.tray().spec.menu[0].enabled);
            EXPECT_TRUE(rig.tray().spec.menu[3].enabled);

            rig.tray().choose("autostart");
            EXPECT_EQ(rig.autostart.enabled, wanted);
            EXPECT_EQ(rig.tray().is_checked("autostart").value(), wanted);
        }
    }
}

// The policy demands "on" but the change fails. Setup still succeeds, the mark shows the real
// state "off", and the item stays greyed because the policy still applies.
TEST(AppShellPolicy, AFixedAutostartThatCannotBeMadeSoIsReportedAndShownAsItIs) {
    Rig rig;
    rig.autostart.enabled = false;
    rig.autostart.fail_change = "HKEY_CURRENT_USER\\Software: Access is denied.";
    rig.policy.autostart = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.make().setup());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[autostart] could not change the setting: HKEY_CURRENT_USER\\Software: Access is denied.\n");
    EXPECT_FALSE(rig.tray().spec.menu[1].checked);
    EXPECT_FALSE(rig.tray().spec.menu[1].enabled);
}

TEST(AppShellPolicy, UpdatesTurnedOffStartNoThreadAndSaySo) {
    // An unset policy behaves like true: updates start exactly once and nothing is printed. Only
    // an explicit false prevents the start and prints the line.
    struct Case {
        std::optional<bool> policy;
        bool started;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, true, ""},
        {true, true, ""},
        {false, false, "[updater] updates are turned off by the administrator\n"},
    };
    for (const Case& c : cases) {
        Rig rig;
        int starts = 0;
        rig.start_updates = [&starts]() -> Status {
            ++starts;
            return {};
        };
        rig.policy.updates_enabled = c.policy;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(rig.make().setup());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(starts, c.started ? 1 : 0);
    }
    // Without a signing key there are no updates to turn off: nothing said.
    Rig rig;
    // No start_updates is set on this rig, so the same policy value that printed a line above
    // stays silent.
    rig.policy.updates_enabled = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.make().setup());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The window starts hidden and only the first case may show it. The press is ignored in favour of
// the release, and a double click, the other buttons and mere pointer movement do nothing.
TEST(AppShellTray, OnlyALeftButtonReleaseShowsTheWindow) {
    using E = TrayMouseEvent;
    using B = TrayMouseButton;
    using S = TrayButtonState;
    struct Case { TrayClick click; bool shows; };
    const Case cases[] = {
        {{E::Click, B::Left, S::Up}, true},
        {{E::Click, B::Left, S::Down}, false},
        {{E::Click, B::Right, S::Up}, false},
        {{E::Click, B::Middle, S::Up}, false},
        {{E::DoubleClick, B::Left, S::Up}, false},
        {{E::Enter, B::Left, S::Up}, false},
        {{E::Move, B::Left, S::Up}, false},
        {{E::Leave, B::Left, S::Up}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Rig rig;
        rig.args.push_back("--autostart");
        ASSERT_TRUE(rig.make().setup());
        // Calls the handler the shell placed in the icon's spec directly, so each combination of
        // event, button and state arrives exactly as listed.
        rig.tray().spec.on_click(cases[i].click);
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.main().visible, cases[i].shows);
    }
}

} // namespace
} // namespace velmora::shell
