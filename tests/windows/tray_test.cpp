// The Win32 tray icon in Wine's notification area: what its window is told
// by the notification area reaches the handlers as the port's events, and
// the right button opens the real popup menu.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "content/asset_table.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/tray.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

// Tests a tray icon without a real pointer: they send its window the callback message the
// notification area would send, with the icon id in wParam and the mouse message in lParam, and
// check what the handlers receive. The tests build their icons from one four-item menu
// description, changing it where a case needs something else. The menu test also needs an event
// loop and a second thread, because an open popup menu holds the thread that opened it until an
// item is chosen.
std::vector<std::uint8_t> application_icon() {
    auto png = lookup_asset(builtin_assets(), "/icon.png");
    EXPECT_TRUE(png);
    return png ? std::vector<std::uint8_t>(png->begin(), png->end()) : std::vector<std::uint8_t>{};
}

// The shell's menu: open, a check item, a separator, quit.
TrayIconSpec shell_like_spec(bool autostart_checked) {
    TrayIconSpec spec;
    spec.id = "main";
    spec.tooltip = "Velmora";
    spec.icon_png = application_icon();
    // The order matters: the menu test reads the items by position and reaches the check item by
    // pressing Down twice.
    spec.menu = {
        {TrayMenuItem::Kind::Plain, "open", "Open Velmora", true, false},
        {TrayMenuItem::Kind::Check, "autostart", "Start with Windows", true, autostart_checked},
        {TrayMenuItem::Kind::Separator, "", "", true, false},
        {TrayMenuItem::Kind::Plain, "quit", "Quit & leave", true, false},
    };
    return spec;
}

// Ordinary lookup finds this operator from the tests, but gtest's own templates cannot see it in
// an unnamed namespace, so clicks are compared with EXPECT_TRUE(a == b) and not EXPECT_EQ.
bool operator==(const TrayClick& a, const TrayClick& b) {
    return a.event == b.event && a.button == b.button && a.state == b.state;
}

TEST(Win32TrayTest, NotificationAreaMessagesReachTheClickHandlerAsPortEvents) {
    std::vector<TrayClick> clicks;
    TrayIconSpec spec = shell_like_spec(false);
    spec.menu.clear();  // no menu: a right release then opens nothing
    spec.on_click = [&](const TrayClick& click) { clicks.push_back(click); };
    auto icon = Win32TrayFactory().create_icon(std::move(spec));
    ASSERT_TRUE(icon) << icon.error().message;

    using E = TrayMouseEvent;
    using B = TrayMouseButton;
    using S = TrayButtonState;
    // A move has no button of its own, yet the fields are still filled, with Left and Up, and the
    // comparison holds the icon to that.
    const struct {
        UINT message;
        TrayClick expected;
    } cases[] = {
        {WM_LBUTTONDOWN, {E::Click, B::Left, S::Down}},
        {WM_LBUTTONUP, {E::Click, B::Left, S::Up}},
        {WM_LBUTTONDBLCLK, {E::DoubleClick, B::Left, S::Down}},
        {WM_RBUTTONDOWN, {E::Click, B::Right, S::Down}},
        {WM_RBUTTONUP, {E::Click, B::Right, S::Up}},
        {WM_MBUTTONUP, {E::Click, B::Middle, S::Up}},
        {WM_MOUSEMOVE, {E::Move, B::Left, S::Up}},
    };
    for (const auto& c : cases) {
        clicks.clear();
        // SendMessageW returns only after the window procedure has handled the message, so the
        // click can be checked at once with no loop running.
        SendMessageW((*icon)->window(), kTrayCallbackMessage, kTrayIconId, c.message);
        ASSERT_EQ(clicks.size(), 1u) << "message " << c.message;
        EXPECT_TRUE(clicks[0] == c.expected) << "message " << c.message;
    }
}

TEST(Win32TrayTest, CheckMarkIsReadAndSetOnlyOnCheckItems) {
    auto icon = Win32TrayFactory().create_icon(shell_like_spec(true));
    ASSERT_TRUE(icon) << icon.error().message;
    auto checked = (*icon)->is_checked("autostart");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_TRUE(*checked);
    ASSERT_TRUE((*icon)->set_checked("autostart", false));
    EXPECT_FALSE((*icon)->is_checked("autostart").value());
    // This tests the result itself, not a mark inside it: an item of another kind gives an error,
    // and so does an unknown id.
    EXPECT_FALSE((*icon)->is_checked("open"));
    EXPECT_FALSE((*icon)->set_checked("nothing", true));
}

TEST(Win32TrayTest, UnreadableIconImageFailsCreation) {
    TrayIconSpec spec = shell_like_spec(false);
    // Seven bytes are fewer than the PNG signature alone, so no image can be read from them.
    spec.icon_png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    auto icon = Win32TrayFactory().create(std::move(spec));
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().message.rfind("could not create the tray icon: ", 0), 0u) << icon.error().message;
}

// The popup menu as the system shows it: items in order with their texts
// and marks; choosing the check item flips its mark before the handler runs.
TEST(Win32TrayTest, RightReleaseOpensTheMenuAndChoosingTheCheckItemTogglesIt) {
    auto loop = Win32EventLoop::create();
    ASSERT_TRUE(loop);
    std::vector<std::string> chosen;
    std::vector<bool> mark_seen_by_handler;
    // The handler must be in the description before the icon exists, so it captures this pointer
    // by reference and sees the value set after creation.
    Win32TrayIcon* raw_icon = nullptr;
    TrayIconSpec spec = shell_like_spec(false);
    spec.on_menu = [&](const std::string& id) {
        chosen.push_back(id);
        mark_seen_by_handler.push_back(raw_icon->is_checked("autostart").value_or(false));
        (*loop)->request_exit(0);
    };
    auto icon = Win32TrayFactory().create_icon(std::move(spec));
    ASSERT_TRUE(icon) << icon.error().message;
    raw_icon = icon->get();

    struct Item {
        std::wstring text;
        bool separator;
        bool checked;
    };
    std::vector<Item> items;
    std::thread user([&] {
        // The open popup menu is a window of the system class "#32768".
        HWND menu_window = nullptr;
        // Waits up to 1500 times 20 ms, about 30 seconds.
        for (int i = 0; i < 1500 && !menu_window; ++i) {
            HWND w = FindWindowW(L"#32768", nullptr);
            if (w && IsWindowVisible(w)) menu_window = w;
            else Sleep(20);
        }
        // Ending the loop with 1 makes the test fail with a message instead of hanging.
        if (!menu_window) {
            (*loop)->request_exit(1);
            return;
        }
        // The items are read before any key is sent, since choosing one closes the menu.
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[128] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            items.push_back({text, (state & MF_SEPARATOR) != 0, (state & MF_CHECKED) != 0});
        }
        // Down twice: "Start with Windows"; Enter chooses it.
        for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
            // Posted, not sent: the menu takes its keys from the message queue. The first Down
            // highlights "Open Velmora", the second the check item.
            PostMessageW(menu_window, WM_KEYDOWN, key, 0);
            PostMessageW(menu_window, WM_KEYUP, key, 0);
        }
    });
    (*loop)->post([&] { SendMessageW(raw_icon->window(), kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP); });
    const int code = (*loop)->run();
    // Joined before the first assertion: a failed ASSERT returns, and destroying a joinable thread
    // ends the process. After the join, items can be read without a lock.
    user.join();
    ASSERT_EQ(code, 0) << "the popup menu never opened";

    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, L"Open Velmora");
    EXPECT_EQ(items[1].text, L"Start with Windows");
    EXPECT_FALSE(items[1].checked);
    EXPECT_TRUE(items[2].separator);
    // "&" is shown as itself, not taken as an accelerator mark.
    EXPECT_EQ(items[3].text, L"Quit && leave");
    ASSERT_EQ(chosen, std::vector<std::string>{"autostart"});
    EXPECT_EQ(mark_seen_by_handler, std::vector<bool>{true});
}

} // namespace
} // namespace velmora::windows_platform
