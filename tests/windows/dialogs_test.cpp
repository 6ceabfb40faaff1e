// The task dialog as the update prompt uses it: no owner, the two labels as
// its buttons, true only for the first.
#include <future>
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

} // namespace
} // namespace velmora::windows_platform
