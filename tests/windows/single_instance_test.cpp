// The single-instance objects for real: a named mutex, a hidden window and
// WM_COPYDATA between two processes (the helper built with these tests), and
// the window procedure's answers to each form of the message in-process.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/folders.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
namespace si = single_instance;
using windows_test::ScratchDir;
using windows_test::unique_name;
using windows_test::wait_for_file;

std::wstring wide(const std::string& text) { return to_wide(text).value(); }

// A process this test started; ended when the test is done with it.
class Child {
public:
    Child(const fs::path& program, const std::wstring& arguments, const fs::path& cwd = {}) {
        std::wstring line = L"\"" + program.native() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
    }
    ~Child() {
        if (!process_) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }

    // The exit code, waiting up to a bound that only keeps a broken test
    // from hanging; nothing when the process is still running then.
    std::optional<DWORD> exit_code() const {
        if (!process_ || WaitForSingleObject(process_, 60'000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

class HandOverTest : public ::testing::Test {
protected:
    ScratchDir files_{L"single instance"};
    // The second launch runs here: a space and a letter outside ASCII, which
    // must arrive as they are.
    ScratchDir launch_dir_{L"launch caf\u00e9"};
    fs::path helper_;
    std::string id_;

    void SetUp() override {
        auto self = KnownFolders().executable_path();
        ASSERT_TRUE(self) << self.error().message;
        helper_ = self->parent_path() / L"velmora_single_instance_helper.exe";
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SI_DIR", files_.path().c_str()));
    }
    void TearDown() override { SetEnvironmentVariableW(L"VELMORA_SI_DIR", nullptr); }

    // Starts a first instance in `mode` (see the helper), with objects and
    // files of its own, and waits until it holds what its mode makes;
    // nothing when it never gets there.
    std::unique_ptr<Child> start_first(const char* mode) {
        id_ = unique_name("com.corvantis.velmora-test");
        for (const wchar_t* name : {L"ready", L"hand-overs.txt", L"second-log.txt"})
            DeleteFileW((files_.path() / name).c_str());
        auto first = std::make_unique<Child>(helper_, wide(std::string(mode) + " " + id_ + " 1"));
        if (!first->started() || !wait_for_file(files_.path() / L"ready")) return nullptr;
        return first;
    }

    std::string file(const wchar_t* name) { return wait_for_file(files_.path() / name).value_or("<missing>"); }

    // Starts a second launch from launch_dir_ and returns its exit code.
    std::optional<DWORD> run_second(const std::wstring& extra) {
        Child second(helper_, wide("second " + id_) + L" " + extra, launch_dir_.path());
        EXPECT_TRUE(second.started());
        return second.exit_code();
    }

    // What the first instance records for the launch run_second() makes
    // with these extra arguments.
    std::string expected_record(const std::vector<std::string>& extra) {
        std::string record = "cwd=" + to_utf8(launch_dir_.path().native()) + "\n";
        for (const auto& argument : std::vector<std::string>{to_utf8(helper_.native()), "second", id_})
            record += "arg=" + argument + "\n";
        for (const auto& argument : extra) record += "arg=" + argument + "\n";
        return record + "end\n";
    }
};

TEST_F(HandOverTest, ASecondLaunchHandsItsDirectoryAndArgumentsToTheFirstAndEnds) {
    struct Case {
        const char* mode;
        std::wstring arguments;
        std::vector<std::string> received;
    };
    const Case cases[] = {
        // An empty argument and one with a space keep their place.
        {"first", L"\"two words\" caf\u00e9 \"\" --autostart", {"two words", "caf\xC3\xA9", "", "--autostart"}},
        // The first instance holds the mutex, and makes its window only
        // once this launch is looking: it must keep looking.
        {"late", L"late", {"late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto first = start_first(c.mode);
        ASSERT_TRUE(first) << "the first instance never got ready";

        EXPECT_EQ(run_second(c.arguments), 0u);
        EXPECT_EQ(first->exit_code(), 0u) << "the first instance did not get the hand-over";
        EXPECT_EQ(file(L"hand-overs.txt"), expected_record(c.received));
        EXPECT_EQ(file(L"second-log.txt"), "");
    }
}

TEST_F(HandOverTest, ASecondLaunchGivesUpOnAnInstanceThatDoesNotAnswerAndStillEndsWithZero) {
    struct Case {
        const char* mode;
        std::string log;
    };
    const Case cases[] = {
        // The window exists but its thread never takes the message.
        {"blocked", si::forward_failed_record(ERROR_TIMEOUT) + "\n"},
        // The mutex is held but no window ever comes.
        {"mutex-only", std::string(si::kTargetNotFound) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto first = start_first(c.mode);
        ASSERT_TRUE(first) << "the first instance never got ready";

        EXPECT_EQ(run_second(L""), 0u);
        EXPECT_EQ(file(L"second-log.txt"), c.log);
    }
}

// Fault pinned: the mutex and the window lived until the process ended, so a
// launch while the running instance was ending (its loop returned, its exit
// clean-up still running) handed over to a window nobody pumped, and both
// ended: no instance at all.
TEST_F(HandOverTest, ALaunchWhileTheRunningInstanceEndsBecomesTheFirst) {
    auto first = start_first("ending");
    ASSERT_TRUE(first) << "the first instance never got ready";

    EXPECT_EQ(run_second(L""), 3u) << "0: it handed over (or gave up) and ended; 3: it became the first";
    EXPECT_EQ(file(L"second-log.txt"), "");
    EXPECT_EQ(first->exit_code(), 0u);
}

// In-process: the window procedure's answer to each form of the message.
TEST(SingleInstanceWindowTest, EachFormOfTheMessageIsAnsweredWithOneAndOnlyKnownFormsReachTheCallback) {
    const std::string id = unique_name("com.corvantis.velmora-forms");
    Win32SingleInstance instance(id);
    std::vector<si::HandOver> received;
    auto role = instance.start({}, [&](const si::HandOver& h) { received.push_back(h); });
    ASSERT_EQ(role, InstanceRole::First);
    HWND window = FindWindowW(wide(id + std::string(si::kWindowClassSuffix)).c_str(),
                              wide(id + std::string(si::kWindowTitleSuffix)).c_str());
    ASSERT_TRUE(window);

    struct Case {
        ULONG_PTR form;
        std::optional<std::string> bytes;  // nothing: no data at all
        std::optional<si::HandOver> delivered;
    };
    using namespace std::string_literals;
    const std::string at_limit_argument(si::kMaxPayloadBytes - 7, 'a');
    const std::string at_limit = "C:\\dir\0"s + at_limit_argument;
    const Case cases[] = {
        {si::kFormNul, "C:\\dir\0C:\\v.exe\0--autostart"s, si::HandOver{"C:\\dir", {"C:\\v.exe", "--autostart"}}},
        {si::kFormBar, "C:\\dir|C:\\v.exe|a b\0ignored|x"s, si::HandOver{"C:\\dir", {"C:\\v.exe", "a b"}}},
        {si::kFormBar, "C:\\dir"s, si::HandOver{"C:\\dir", {}}},
        {si::kFormNul, std::nullopt, si::HandOver{"", {}}},
        {1541, "C:\\dir\0a"s, std::nullopt},
        {0, "C:\\dir\0a"s, std::nullopt},
        // The form in the low half of a pointer-sized number is not the form.
        {(ULONG_PTR{1} << 32) + si::kFormNul, "C:\\dir\0a"s, std::nullopt},
        // Up to 1 MiB, as on Linux; one byte more is dropped unread (fault
        // pinned: any process on the desktop could make the shell copy and
        // decode a payload of any size, and a failed allocation unwound
        // through the window procedure).
        {si::kFormNul, at_limit, si::HandOver{"C:\\dir", {at_limit_argument}}},
        {si::kFormNul, at_limit + "a", std::nullopt},
        {si::kFormBar, at_limit + "a", std::nullopt},
    };
    for (const auto& c : cases) {
        received.clear();
        std::string bytes = c.bytes.value_or("");
        COPYDATASTRUCT data{c.form, static_cast<DWORD>(bytes.size()), c.bytes ? bytes.data() : nullptr};
        EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1) << c.form;
        if (!c.delivered) {
            EXPECT_TRUE(received.empty()) << c.form;
            continue;
        }
        ASSERT_EQ(received.size(), 1u) << c.form;
        EXPECT_EQ(received[0].working_dir, c.delivered->working_dir) << c.form;
        EXPECT_EQ(received[0].arguments, c.delivered->arguments) << c.form;
    }
}

TEST(SingleInstanceWindowTest, TheFirstInstanceHoldsItsObjectsUntilItGoesAndTheNextLaunchIsFirstAgain) {
    const std::string id = unique_name("com.corvantis.velmora-objects");
    const std::wstring mutex_name = wide(id + std::string(si::kMutexSuffix));
    const std::wstring class_name = wide(id + std::string(si::kWindowClassSuffix));
    const std::wstring title = wide(id + std::string(si::kWindowTitleSuffix));
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch == 0 ? "first launch" : "launch after the first ended");
        {
            Win32SingleInstance instance(id);
            ASSERT_EQ(instance.start({}, [](const si::HandOver&) {}), InstanceRole::First);

            HWND window = FindWindowW(class_name.c_str(), title.c_str());
            ASSERT_TRUE(window);
            EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
            const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
            const DWORD hidden = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
            EXPECT_EQ(ex_style & hidden, hidden);
            EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
                      static_cast<DWORD>(WS_POPUP | WS_VISIBLE));

            // The mutex is owned: another thread cannot take it.
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
            ASSERT_TRUE(mutex);
            DWORD waited = WAIT_FAILED;
            HANDLE waiter = CreateThread(
                nullptr, 0,
                [](void* m) -> DWORD {
                    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(m), 0);
                    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(static_cast<HANDLE>(m));
                    return r;
                },
                mutex, 0, nullptr);
            ASSERT_TRUE(waiter);
            WaitForSingleObject(waiter, INFINITE);
            GetExitCodeThread(waiter, &waited);
            CloseHandle(waiter);
            CloseHandle(mutex);
            EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
        }
        // Gone: the mutex, the window and its class (registering it again,
        // in the next round, would otherwise fail).
        EXPECT_FALSE(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str()));
        EXPECT_FALSE(FindWindowW(class_name.c_str(), title.c_str()));
    }
}

} // namespace
} // namespace velmora::windows_platform
