// The task dialog as the update prompt uses it: no owner, the two labels as
// its buttons, true only for the first. And ask(), the main thread's box that
// holds up nobody: its loop runs inside the thread's own, it gives one
// answer, a question taken away closes it unanswered, and a quit request
// still reaches the thread's loop.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/dialogs.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

enum class Answer { Confirm, Decline, Close };

struct Case {
    const char* what;
    Answer answer;
    bool expected;
};

class TaskDialogsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TaskDialogsTest, AnswersTrueOnlyForTheConfirmButton) {
    const Case& c = GetParam();
    const std::string title = windows_test::unique_name("Update ready");
    const ConfirmDialog dialog{title, "Version 9.9.9 of Velmora is ready to install. The app will close and reopen.",
                               DialogKind::Info, "Restart now", "Later"};
    // Asked from another thread, as the update thread does; this thread
    // plays the user.
    auto answer = std::async(std::launch::async, [&] { return TaskDialogs().confirm(dialog); });

    HWND box = windows_test::wait_for_window(to_wide(title).value());
    ASSERT_NE(box, nullptr) << "no dialog appeared";
    // Should a check below stop the test, the box still goes, or waiting for
    // the answer would never end.
    struct Closer {
        HWND box;
        ~Closer() { PostMessageW(box, WM_CLOSE, 0, 0); }
    } closer{box};
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    HWND confirm = windows_test::find_child(box, L"Button", L"Restart now");
    HWND decline = windows_test::find_child(box, L"Button", L"Later");
    ASSERT_NE(confirm, nullptr);
    ASSERT_NE(decline, nullptr);
    EXPECT_NE(windows_test::find_child(box, L"Static", to_wide(dialog.message).value()), nullptr);

    auto click = [&](HWND button) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    };
    switch (c.answer) {
    case Answer::Confirm: click(confirm); break;
    case Answer::Decline: click(decline); break;
    case Answer::Close: PostMessageW(box, WM_CLOSE, 0, 0); break;
    }
    EXPECT_EQ(answer.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, TaskDialogsTest,
                         ::testing::Values(Case{"confirm", Answer::Confirm, true},
                                           Case{"decline", Answer::Decline, false},
                                           Case{"close", Answer::Close, false}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// Runs this thread's messages until `done` holds, or the bound has passed;
// a WM_QUIT met on the way is handed back in `quit`.
bool pump_until(const std::function<bool()>& done, std::optional<int>* quit = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(5);
            continue;
        }
        if (msg.message == WM_QUIT) {
            if (quit) *quit = static_cast<int>(msg.wParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

ConfirmDialog question(const std::string& title) {
    return {title, "The page is not responding", DialogKind::Warning, "Reload", "Wait"};
}

// The user, on a thread of their own: waits for the box, presses `button`
// ("" for none), and says whether the box was there with both buttons.
std::future<HWND> user_at_box(const std::string& title, const std::wstring& button) {
    return std::async(std::launch::async, [title, button]() -> HWND {
        HWND box = windows_test::wait_for_window(to_wide(title).value());
        if (!box) return nullptr;
        HWND reload = windows_test::find_child(box, L"Button", L"Reload");
        HWND wait = windows_test::find_child(box, L"Button", L"Wait");
        if (!reload || !wait) return nullptr;
        if (button == L"close") {
            PostMessageW(box, WM_CLOSE, 0, 0);
        } else if (!button.empty()) {
            HWND pressed = button == L"Reload" ? reload : wait;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(pressed), BN_CLICKED),
                         reinterpret_cast<LPARAM>(pressed));
        }
        return box;
    });
}

TEST(TaskDialogsAsk, ReturnsAtOnceAndGivesOneAnswer) {
    struct AskCase {
        const wchar_t* button;
        bool expected;
    };
    for (const AskCase& c : {AskCase{L"Reload", true}, AskCase{L"Wait", false}, AskCase{L"close", false}}) {
        SCOPED_TRACE(to_utf8(c.button));
        const std::string title = windows_test::unique_name("Velmora");
        TaskDialogs dialogs;
        std::vector<bool> answers;
        auto asked = dialogs.ask(question(title), [&](bool confirmed) { answers.push_back(confirmed); });
        ASSERT_NE(asked, nullptr);
        EXPECT_TRUE(answers.empty()) << "ask() waited for the answer";
        auto user = user_at_box(title, c.button);
        ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
        HWND box = user.get();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        EXPECT_EQ(answers, std::vector<bool>{c.expected});
        asked.reset();
        EXPECT_EQ(answers.size(), 1u);
    }
}

// The test's hand inside the box's loop, where this thread's code cannot
// otherwise run: a thread timer's procedure runs in any loop of the thread.
std::atomic<bool> g_box_up{false};
std::function<void()> g_in_box_loop;
void CALLBACK act_in_box_loop(HWND, UINT, UINT_PTR timer, DWORD) {
    if (!g_box_up) return;
    KillTimer(nullptr, timer);
    auto act = std::move(g_in_box_loop);
    g_in_box_loop = nullptr;
    if (act) act();
}

TEST(TaskDialogsAsk, AQuestionTakenAwayClosesItsBoxUnanswered) {
    const std::string title = windows_test::unique_name("Velmora");
    TaskDialogs dialogs;
    int answers = 0;
    std::unique_ptr<OpenQuestion> asked = dialogs.ask(question(title), [&](bool) { ++answers; });
    g_box_up = false;
    bool taken = false;
    g_in_box_loop = [&] {
        asked.reset();
        taken = true;
    };
    auto user = std::async(std::launch::async, [title] {
        HWND box = windows_test::wait_for_window(to_wide(title).value());
        g_box_up = box != nullptr;
        for (int i = 0; box && i < 1500 && IsWindow(box); ++i) Sleep(20);
        return box && !IsWindow(box);
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &act_in_box_loop);
    ASSERT_TRUE(pump_until([&] { return taken; }));
    EXPECT_TRUE(user.get()) << "the box stayed";
    KillTimer(nullptr, timer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(answers, 0);
}

TEST(TaskDialogsAsk, TakenAwayBeforeItAppearsNothingShows) {
    const std::string title = windows_test::unique_name("Velmora");
    TaskDialogs dialogs;
    int answers = 0;
    auto asked = dialogs.ask(question(title), [&](bool) { ++answers; });
    asked.reset();
    // Long enough for a box started anyway to have appeared.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(FindWindowW(nullptr, to_wide(title).value().c_str()), nullptr);
    EXPECT_EQ(answers, 0);
}

TEST(TaskDialogsAsk, AQuitRequestWhileTheBoxIsUpReachesTheLoop) {
    const std::string title = windows_test::unique_name("Velmora");
    TaskDialogs dialogs;
    std::vector<bool> answers;
    auto asked = dialogs.ask(question(title), [&](bool confirmed) { answers.push_back(confirmed); });
    g_box_up = false;
    g_in_box_loop = [] { PostQuitMessage(7); };
    auto user = std::async(std::launch::async, [title] {
        HWND box = windows_test::wait_for_window(to_wide(title).value());
        g_box_up = box != nullptr;
        return box;
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &act_in_box_loop);
    std::optional<int> quit;
    EXPECT_TRUE(pump_until([&] { return quit.has_value(); }, &quit));
    KillTimer(nullptr, timer);
    HWND box = user.get();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(quit, 7);
    EXPECT_FALSE(IsWindow(box));
    // Nobody answered: the shell is ending (the box's own result would name
    // its default button).
    EXPECT_TRUE(answers.empty());
}

} // namespace
} // namespace velmora::windows_platform
