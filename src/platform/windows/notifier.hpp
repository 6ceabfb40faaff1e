// Windows notifications through the notification area: a balloon on the
// shell's own tray icon (Shell_NotifyIconW with NIF_INFO and NIIF_NOSOUND),
// raised under the application user model ID set for the process with
// SetCurrentProcessExplicitAppUserModelID. Windows 10 and later show such a
// balloon as a toast of that identity.
//
// This is the route mingw-w64's headers offer; the toast document of
// notify/toast.hpp is for a route over the WinRT toast API, where its headers
// exist. What the balloon cannot carry: a title of more than 63 UTF-16 units
// or a body of more than 255 is cut at a character boundary; an absent body
// is shown as one space (an empty balloon text would withdraw the balloon);
// and a new balloon on the same icon may replace one still on screen.
//
// show() may be called from any thread: a worker thread of the notifier's
// own hands each balloon to the notification area, so a slow or hung
// Explorer never holds up the caller.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <windows.h>

#include "core/error.hpp"
#include "platform/folders.hpp"
#include "core/job_queue.hpp"
#include "platform/notifier.hpp"

namespace velmora::windows_platform {

// The identity to raise notifications under, asked at each show(): the
// application user model ID, nothing for none (a development build borrows
// another program's), or the error that makes show() fail (the executable's
// path cannot be determined). The shell builds it from notify::toast_identity.
using NotificationIdentity = std::function<Result<std::optional<std::string>>()>;

// The shell's identity: notify::toast_identity of the running executable's
// path and the application identifier. `folders` must outlive the result.
NotificationIdentity executable_identity(const Folders& folders, std::string identifier);

class BalloonNotifier final : public Notifier {
public:
    // Fails only when the worker thread cannot be started.
    static Result<std::unique_ptr<BalloonNotifier>> create(NotificationIdentity identity,
                                                           WorkerStart start = start_worker);

    // Hands over what is still queued, then stops the worker; a worker held
    // up by the notification area is left behind (JobQueue) with what it
    // works on.
    ~BalloonNotifier() override;
    BalloonNotifier(const BalloonNotifier&) = delete;
    BalloonNotifier& operator=(const BalloonNotifier&) = delete;

    // The tray icon the balloons appear on: its window and icon id. Until
    // one is attached (the tray is made after the notifier at start-up),
    // notifications are prepared and then dropped, as a display failure.
    void attach(HWND icon_window, UINT icon_id);

    Status show(std::string_view title, std::optional<std::string_view> body) override;

    // Blocks until every notification shown so far has been handed to the
    // notification area (not displayed: that stays unknown), or the queue's
    // exit wait has run out (false). For an orderly exit right after a
    // notification, and for tests.
    bool flush();

private:
    // The icon the balloons go to: set by attach(), read by the worker's
    // jobs, which share it so that a worker left behind at exit never
    // reaches into a destroyed notifier.
    struct IconTarget {
        std::mutex mutex;
        HWND window = nullptr;
        UINT id = 0;
    };

    explicit BalloonNotifier(NotificationIdentity identity);
    // On the worker: hands one balloon to the notification area.
    static void display(IconTarget& target, const std::wstring& title, const std::wstring& body);

    NotificationIdentity identity_;
    std::once_flag identity_applied_;
    const std::shared_ptr<IconTarget> target_ = std::make_shared<IconTarget>();
    std::unique_ptr<JobQueue> jobs_;
};

// `text` as UTF-16 in at most `max_units` code units, cut before a
// character rather than inside one; ill-formed UTF-8 becomes U+FFFD.
std::wstring balloon_text(std::string_view text, std::size_t max_units);

} // namespace velmora::windows_platform
