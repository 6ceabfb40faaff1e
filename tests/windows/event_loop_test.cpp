// The Win32 event loop: order, cross-thread posting, exit, and tasks that
// keep arriving while a modal loop runs on the main thread.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/dialogs.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

std::unique_ptr<Win32EventLoop> make_loop() {
    auto loop = Win32EventLoop::create();
    EXPECT_TRUE(loop) << loop.error().message;
    return loop ? std::move(*loop) : nullptr;
}

TEST(Win32EventLoopTest, RunsTasksFromEveryThreadInPostingOrderOnItsOwnThread) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<int> ran;
    std::atomic<bool> all_on_main{true};

    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(loop->post([&, i] {
                if (GetCurrentThreadId() != main_thread) all_on_main = false;
                ran.push_back(i);
            }));
        }
        // Queued behind the tasks, so it runs after every one of them.
        ASSERT_TRUE(loop->post([&] { loop->request_exit(7); }));
    });
    EXPECT_EQ(loop->run(), 7);
    poster.join();

    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[i], i);
    EXPECT_TRUE(all_on_main);
}

TEST(Win32EventLoopTest, ExitRequestedFromAnotherThreadEndsRunAndClosesTheLoop) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    std::thread asker([&] { EXPECT_TRUE(loop->request_exit(3)); });
    EXPECT_EQ(loop->run(), 3);
    asker.join();
    EXPECT_FALSE(loop->post([] {}));
    EXPECT_FALSE(loop->request_exit(0));
}

TEST(Win32EventLoopTest, ATaskThatThrowsDoesNotStopTheOnesAfterIt) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    bool after = false;
    loop->post([] { throw std::runtime_error("task failed on purpose"); });
    loop->post([&] { after = true; });
    loop->post([&] { loop->request_exit(0); });
    EXPECT_EQ(loop->run(), 0);
    EXPECT_TRUE(after);
}

// A modal loop on the main thread (here a task dialog; the tray menu or a
// window being moved are others) drops thread messages; posted tasks must
// still run inside it.
TEST(Win32EventLoopTest, PostedTasksRunWhileAModalLoopBlocksTheMainThread) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    const std::string title = windows_test::unique_name("modal");
    std::atomic<bool> modal_open{false};
    std::atomic<int> ran_inside{-1};
    loop->post([&] {
        modal_open = true;
        TaskDialogs().confirm({title, "waiting for a posted task", DialogKind::Info, "Yes", "No"});
        modal_open = false;
        loop->request_exit(0);
    });
    std::thread other([&] {
        HWND box = windows_test::wait_for_window(to_wide(title).value());
        // Posted from here while the box's own loop owns the main thread.
        loop->post([&] { ran_inside = modal_open ? 1 : 0; });
        for (int i = 0; i < 1500 && ran_inside < 0; ++i) Sleep(20);
        if (box) PostMessageW(box, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(loop->run(), 0);
    other.join();
    EXPECT_EQ(ran_inside, 1);
}

} // namespace
} // namespace velmora::windows_platform
