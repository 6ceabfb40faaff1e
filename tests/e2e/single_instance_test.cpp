// One shell per user and display: a second launch hands over to the running
// shell, which shows its window, and ends with 0; a launch while the shell
// quits becomes the next shell; the hand-over socket takes nothing from other
// users, oversized messages or silent clients.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/notification_server.hpp"
#include "support/temp_home.hpp"
#include "support/tray_host.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceE2E : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}) {
        return std::make_unique<ChildProcess>(VELMORA_E2E_SHELL, args, home_.env());
    }

    // The lock and socket live in a folder of the shell's own inside the
    // runtime folder.
    static fs::path socket_in(const fs::path& runtime_dir) {
        std::string display = std::getenv("DISPLAY");
        for (char& c : display)
            if (c == ':') c = '_';
        return runtime_dir / "com.corvantis.velmora" / ("com.corvantis.velmora-" + display + "-siw");
    }
    fs::path socket_path() const { return socket_in(home_.path() / "runtime"); }

    // The first shell is listening once its socket exists.
    std::unique_ptr<ChildProcess> launch_first(std::vector<std::string> args = {}) {
        auto first = launch(std::move(args));
        EXPECT_TRUE(pump_until([&] { return fs::exists(socket_path()); }, 30s)) << first->stderr_text();
        return first;
    }

    bool window_viewable(ChildProcess& shell, std::chrono::milliseconds within) {
        return pump_until(
            [&] {
                auto w = x_.find_window(shell.pid(), "Velmora");
                return w && x_.is_viewable(*w);
            },
            within);
    }

    TempHome home_;
    X11Session x_;
};

TEST_F(SingleInstanceE2E, ASecondLaunchShowsTheRunningShellsWindowAndEndsWithZero) {
    auto first = launch_first({"--autostart"});
    ASSERT_FALSE(window_viewable(*first, 2s)) << "started in the tray";

    ChildProcess second(VELMORA_E2E_SHELL, {"--some", "argument"}, home_.env());
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_TRUE(window_viewable(*first, 20s)) << first->stderr_text();
    EXPECT_TRUE(first->running());
    // The second launch made no window of its own.
    EXPECT_FALSE(x_.find_window(second.pid(), "Velmora").has_value());

    // Hidden in the tray again, and brought back again.
    auto window = x_.find_window(first->pid(), "Velmora");
    ASSERT_TRUE(window);
    x_.request_close(*window);
    ASSERT_TRUE(pump_until([&] { return !x_.is_viewable(*window); }, 20s));
    ChildProcess third(VELMORA_E2E_SHELL, {}, home_.env());
    EXPECT_EQ(third.wait_exit(20s), 0) << third.stderr_text();
    EXPECT_TRUE(window_viewable(*first, 20s));
}

TEST_F(SingleInstanceE2E, FiftyLaunchesAtOnceLeaveOneShell) {
    std::vector<std::unique_ptr<ChildProcess>> shells;
    for (int i = 0; i < 50; ++i) shells.push_back(launch({"--autostart"}));

    const auto ended = [&] {
        return std::count_if(shells.begin(), shells.end(), [](auto& shell) { return !shell->running(); });
    };
    EXPECT_TRUE(pump_until([&] { return ended() >= 49; }, 60s));
    ChildProcess* survivor = nullptr;
    int ended_with_zero = 0;
    for (auto& shell : shells) {
        auto code = shell->wait_exit(0s);
        if (!code) {
            EXPECT_EQ(survivor, nullptr) << "more than one shell kept running";
            survivor = shell.get();
            continue;
        }
        EXPECT_EQ(*code, 0) << shell->stderr_text();
        if (*code == 0) ++ended_with_zero;
    }
    EXPECT_EQ(ended_with_zero, 49);
    ASSERT_NE(survivor, nullptr);
    // Each hand-over showed the one window.
    EXPECT_TRUE(window_viewable(*survivor, 20s)) << survivor->stderr_text();
}

// Fault pinned: the lock and socket lived until the shell's very end, so a
// launch during its exit clean-up handed over to a shell whose loop had
// already ended, and both ended: no shell at all. The notification service
// here stops answering, which holds the quitting shell in its exit clean-up
// (the tray hint's notification is still on its way) for the two seconds the
// notifier waits for an answer: the same exit, only long enough that the
// relaunch is certain to meet it.
TEST_F(SingleInstanceE2E, ALaunchWhileTheShellQuitsBecomesTheNextShell) {
    auto notifications = NotificationServer::start();
    ASSERT_TRUE(notifications) << notifications.error().message;
    auto tray = TrayHost::start();
    ASSERT_TRUE(tray) << tray.error().message;
    auto first = launch_first();
    auto item = (*tray)->wait_for_item(30s);
    ASSERT_TRUE(item) << first->stderr_text();
    ASSERT_TRUE(window_viewable(*first, 30s)) << first->stderr_text();

    (*notifications)->hold_answers();
    auto window = x_.find_window(first->pid(), "Velmora");
    ASSERT_TRUE(window);
    x_.request_close(*window);
    ASSERT_TRUE(pump_until([&] { return !x_.is_viewable(*window); }, 20s));
    ASSERT_TRUE((*tray)->click_menu_item(*item, "Quit"));
    auto relaunch = launch();

    EXPECT_EQ(first->wait_exit(30s), 0) << first->stderr_text();
    EXPECT_TRUE(window_viewable(*relaunch, 30s)) << relaunch->stderr_text();
    EXPECT_TRUE(relaunch->running()) << relaunch->stderr_text();
    (*notifications)->answer_again();
}

// Fault pinned: without XDG_RUNTIME_DIR, GLib's runtime folder is the cache
// folder, which Debian's umask leaves group-writable (0775); the shell refused
// it, said so on standard error, and every launch became a shell of its own.
TEST_F(SingleInstanceE2E, AGroupWritableRuntimeFolderStillKeepsOneShell) {
    auto env = home_.env();
    env["XDG_RUNTIME_DIR"] = "";  // removed: GLib falls back to XDG_CACHE_HOME
    const fs::path cache = env["XDG_CACHE_HOME"];
    fs::create_directories(cache);
    ASSERT_EQ(chmod(cache.c_str(), 0775), 0);

    ChildProcess first(VELMORA_E2E_SHELL, {"--autostart"}, env);
    ASSERT_TRUE(pump_until([&] { return fs::exists(socket_in(cache)); }, 30s)) << first.stderr_text();
    struct stat folder {};
    ASSERT_EQ(lstat(socket_in(cache).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    ChildProcess second(VELMORA_E2E_SHELL, {}, env);
    EXPECT_EQ(second.wait_exit(20s), 0) << second.stderr_text();
    EXPECT_TRUE(window_viewable(first, 20s)) << first.stderr_text();
    EXPECT_EQ(first.stderr_text().find("[single_instance]"), std::string::npos) << first.stderr_text();

    // The shell's own folder is held to being private: one that others may
    // write to is refused with a line that says why, and the shell runs on.
    TempHome other;
    auto other_env = other.env();
    const fs::path shared = socket_in(other.path() / "runtime").parent_path();
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ChildProcess refused(VELMORA_E2E_SHELL, {"--autostart"}, other_env);
    const std::string line = "[single_instance] the single-instance folder " + shared.string() +
                             " is writable by other users";
    EXPECT_TRUE(pump_until([&] { return refused.stderr_text().find(line) != std::string::npos; }, 30s))
        << refused.stderr_text();
    EXPECT_TRUE(refused.running());
    EXPECT_FALSE(fs::exists(socket_in(other.path() / "runtime")));
}

TEST_F(SingleInstanceE2E, ARunningShellThatHangsIsGivenUpOnAndTheLaunchEndsWithZero) {
    auto first = launch_first({"--autostart"});
    ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
    ChildProcess second(VELMORA_E2E_SHELL, {}, home_.env());
    auto code = second.wait_exit(60s);
    ::kill(first->pid(), SIGCONT);
    EXPECT_EQ(code, 0) << second.stderr_text();
    EXPECT_TRUE(first->running());
}

// Connects to the hand-over socket and sends `message`; what comes back
// before the shell closes the connection (its answer is one byte).
std::string exchange(const fs::path& socket_path, const std::string& message) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[16];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    } else {
        answer = "<cannot connect: " + std::string(std::strerror(errno)) + ">";
    }
    close(fd);
    return answer;
}

std::string hand_over_message(std::uint32_t form, const std::string& payload, std::uint32_t length) {
    std::string m;
    for (std::uint32_t v : {form, length})
        for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
    return m + payload;
}

TEST_F(SingleInstanceE2E, TheHandOverSocketTakesNothingFromOthersOrBeyondItsLimits) {
    auto first = launch_first({"--autostart"});
    const std::string payload("/tmp\0/usr/bin/velmora", 21);
    const std::string valid = hand_over_message(1543, payload, static_cast<std::uint32_t>(payload.size()));

    // A whole payload one byte over the limit is closed unanswered; a
    // message of an unknown form is answered but does nothing.
    std::string oversized = payload + std::string((1u << 20) + 1 - payload.size(), 'x');
    EXPECT_EQ(exchange(socket_path(), hand_over_message(1543, oversized, static_cast<std::uint32_t>(oversized.size()))),
              "");
    EXPECT_EQ(exchange(socket_path(), hand_over_message(7, payload, static_cast<std::uint32_t>(payload.size()))),
              std::string(1, '\1'));

    // Another user, let in by the folder's and socket's permissions: refused
    // all the same. Becoming another user takes root (CI runs as root).
    if (geteuid() == 0) {
        chmod((home_.path() / "runtime").c_str(), 0711);
        chmod(socket_path().parent_path().c_str(), 0711);
        chmod(socket_path().c_str(), 0666);
        chmod(home_.path().c_str(), 0711);
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            std::string answer = exchange(socket_path(), valid);
            _exit(answer.empty() ? 0 : answer.rfind("<cannot", 0) == 0 ? 4 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no other user; 4: could not connect; 5: answered";
    } else {
        std::cerr << "not root: the connection from another user is not tried\n";
    }

    EXPECT_FALSE(window_viewable(*first, 2s)) << "nothing above may show the window";

    // A client that connects and says nothing does not hold up the next one.
    int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(exchange(socket_path(), valid), std::string(1, '\1'));
    EXPECT_TRUE(window_viewable(*first, 20s));
    close(silent);
    EXPECT_TRUE(first->running());
}

} // namespace
} // namespace velmora::testing_support
