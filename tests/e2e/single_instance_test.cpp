// One shell per user and display: a second launch hands over to the running
// shell, which shows its window, and ends with 0; the hand-over socket takes
// nothing from other users, oversized messages or silent clients.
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
#include "support/temp_home.hpp"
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

    fs::path socket_path() const {
        std::string display = std::getenv("DISPLAY");
        for (char& c : display)
            if (c == ':') c = '_';
        return home_.path() / "runtime" / ("com.corvantis.velmora-" + display + "-siw");
    }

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
