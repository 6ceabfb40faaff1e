// The balloon notifier on a real tray icon in Wine's notification area, and
// the one-time tray hint running on it and on the real profile.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "content/asset_table.hpp"
#include "notify/toast.hpp"
#include "notify/tray_hint.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/notifier.hpp"
#include "platform/windows/toast_notifier.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/tray.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.corvantis.velmora";

// The shell's wiring: the identity follows from the executable's path.
const KnownFolders kFolders;
const NotificationIdentity shell_identity = executable_identity(kFolders, kIdentifier);

// A balloon is a tooltip window of the notification area's process; a
// tooltip answers WM_GETTEXT with the text it shows. Waits (bounded) for a
// visible one that shows `text`.
bool balloon_shown_with(const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        bool found = false;
    };
    for (int i = 0; i < 1500; ++i) {
        Search search{&text};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                wchar_t class_name[64] = {};
                GetClassNameW(window, class_name, 64);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == GetCurrentProcessId() || !IsWindowVisible(window) ||
                    std::wstring(class_name) != L"tooltips_class32")
                    return TRUE;
                wchar_t shown[512] = {};
                DWORD_PTR ignored = 0;
                SendMessageTimeoutW(window, WM_GETTEXT, std::size(shown), reinterpret_cast<LPARAM>(shown),
                                    SMTO_ABORTIFHUNG, 2000, &ignored);
                s->found = *s->text == shown;
                return s->found ? FALSE : TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return true;
        Sleep(20);
    }
    return false;
}

// The shell's tray icon, with its icon from the built-in assets.
Result<std::unique_ptr<Win32TrayIcon>> shell_tray_icon() {
    TrayIconSpec spec;
    spec.id = "main";
    spec.tooltip = "Velmora";
    auto png = lookup_asset(builtin_assets(), "/icon.png");
    if (!png) return fail("no /icon.png among the built-in assets");
    spec.icon_png.assign(png->begin(), png->end());
    return Win32TrayFactory().create_icon(std::move(spec));
}

TEST(BalloonNotifierTest, TrayHintWritesItsMarkerAndShowsItsBalloonOnTheTrayIcon) {
    KnownFolders folders;
    auto roaming = folders.roaming_app_data();
    ASSERT_TRUE(roaming);
    const fs::path marker = *roaming / kIdentifier / "tray-hint-shown";
    fs::remove_all(marker);

    auto icon = shell_tray_icon();
    ASSERT_TRUE(icon) << icon.error().message;
    auto notifier = BalloonNotifier::create(shell_identity);
    ASSERT_TRUE(notifier) << notifier.error().message;
    (*notifier)->attach((*icon)->window(), kTrayIconId);

    notify::TrayHint hint(folders, kIdentifier, **notifier);
    hint.after_main_window_hidden();
    (*notifier)->flush();

    std::ifstream in(marker, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
    EXPECT_TRUE(balloon_shown_with(to_wide(notify::kTrayHintBody).value()));
    in.close();
    fs::remove_all(marker);
}

// Wine registers none of the WinRT toast classes: the real activation fails
// (REGDB_E_CLASSNOTREG) and each notification appears as a balloon on the
// real tray icon, with one diagnostic line for the whole run.
TEST(ToastNotifierTest, WithoutTheToastClassesTheBalloonShowsEachNotification) {
    auto icon = shell_tray_icon();
    ASSERT_TRUE(icon) << icon.error().message;
    auto balloon = BalloonNotifier::create(shell_identity);
    ASSERT_TRUE(balloon) << balloon.error().message;
    (*balloon)->attach((*icon)->window(), kTrayIconId);
    KnownFolders folders;
    windows_test::StderrCapture errors;
    auto notifier = ToastNotifier::create(folders, kIdentifier, **balloon);
    ASSERT_TRUE(notifier) << notifier.error().message;

    for (const char* body : {"First of two", "Second of two"}) {
        ASSERT_TRUE((*notifier)->show("Velmora", body));
        (*notifier)->flush();
        (*balloon)->flush();
        EXPECT_TRUE(balloon_shown_with(to_wide(body).value())) << body;
    }
    EXPECT_EQ(errors.text(),
              "[notify] toast not shown (ToastNotificationManager failed with 0x80040154); "
              "showing notifications as tray balloons instead\n");
}

// When the system refuses the worker thread, create() fails with a text and
// the half-made notifier is destroyed without a thread to join (joining one
// that never started throws from the destructor, which ends the process).
TEST(NotifierWorkerTest, AWorkerThatCannotStartFailsCreate) {
    auto refuse = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto balloon = BalloonNotifier::create(shell_identity, refuse);
    ASSERT_FALSE(balloon);
    EXPECT_THAT(balloon.error().message, ::testing::HasSubstr("could not start the notification worker"));

    auto fallback = BalloonNotifier::create(shell_identity);
    ASSERT_TRUE(fallback) << fallback.error().message;
    KnownFolders folders;
    auto toast = ToastNotifier::create(folders, kIdentifier, **fallback, system_toast_activation(), refuse);
    ASSERT_FALSE(toast);
    EXPECT_THAT(toast.error().message, ::testing::HasSubstr("could not start the notification worker"));
}

TEST(BalloonNotifierTest, ShowFailsWithTheIdentitysErrorText) {
    auto notifier = BalloonNotifier::create([]() -> Result<std::optional<std::string>> {
        return fail("The specified module could not be found.");
    });
    ASSERT_TRUE(notifier);
    auto shown = (*notifier)->show("title", std::nullopt);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message, "The specified module could not be found.");
}

TEST(BalloonTextTest, FitsTheFieldWithoutSplittingACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
    const struct {
        const char* what;
        std::string text;
        std::size_t max_units;
        std::wstring expected;
    } cases[] = {
        {"short text unchanged", "Velmora", 63, L"Velmora"},
        {"cut at the limit", std::string(70, 'a'), 63, std::wstring(63, L'a')},
        {"pair that would be split is left out", std::string(62, 'a') + emoji, 63, std::wstring(62, L'a')},
        {"pair that fits is kept", std::string(61, 'a') + emoji, 63, std::wstring(61, L'a') + L"\U0001F600"},
        {"ill-formed UTF-8 becomes U+FFFD", "a\xFF" "b", 63, L"a\uFFFDb"},
    };
    for (const auto& c : cases) EXPECT_EQ(balloon_text(c.text, c.max_units), c.expected) << c.what;
}

} // namespace
} // namespace velmora::windows_platform
