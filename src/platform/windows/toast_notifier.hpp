// Windows notifications as WinRT toasts, with another Notifier (the tray
// balloon) as the way out when the toast route fails.
//
// Each notification becomes the document of notify::toast_document, raised
// through ToastNotificationManager.CreateToastNotifierWithId under the
// identity of notify::toast_identity, with a tag of its own so that no later
// toast replaces it in Action Center. When any step fails (the classes are
// not registered, as under Wine; activation, the document or Show fails),
// that notification goes to the fallback instead, and the first such failure
// writes one "[notify] " diagnostic line.
//
// show() may be called from any thread: a worker thread of the notifier's
// own, in the multithreaded apartment, makes the WinRT calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

#include "core/error.hpp"
#include "core/job_queue.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"

namespace velmora::windows_platform {

// How the notifier reaches the WinRT classes, by class name: the system's
// RoGetActivationFactory and RoActivateInstance, or stand-ins in tests.
struct ToastActivation {
    std::function<HRESULT(HSTRING class_name, REFIID iid, void** factory)> get_factory;
    std::function<HRESULT(HSTRING class_name, IInspectable** instance)> activate_instance;
};

ToastActivation system_toast_activation();

class ToastNotifier final : public Notifier {
public:
    // `folders` and `fallback` must outlive the notifier. Fails only when
    // the worker thread cannot be started.
    static Result<std::unique_ptr<ToastNotifier>> create(const Folders& folders, std::string identifier,
                                                         Notifier& fallback,
                                                         ToastActivation activation = system_toast_activation(),
                                                         WorkerStart start = start_worker);

    // Hands over what is still queued, then stops the worker; a worker held
    // up by the toast service is left behind (JobQueue) with what it works
    // on, and no longer reaches the fallback.
    ~ToastNotifier() override;
    ToastNotifier(const ToastNotifier&) = delete;
    ToastNotifier& operator=(const ToastNotifier&) = delete;

    // Fails only when the executable's path, which decides the identity,
    // cannot be determined.
    Status show(std::string_view title, std::optional<std::string_view> body) override;

    // Blocks until every notification shown so far has been handed to the
    // toast notifier or to the fallback (not displayed: that stays unknown),
    // or the queue's exit wait has run out (false).
    bool flush();

private:
    struct Toast {
        std::string app_user_model_id;
        std::string document;
        std::string title;
        std::optional<std::string> body;
    };
    // What the worker's jobs work on, shared with them so that a worker left
    // behind at exit never reaches into a destroyed notifier.
    struct Worker;

    ToastNotifier(const Folders& folders, std::string identifier, std::shared_ptr<Worker> worker);

    const Folders& folders_;
    const std::string identifier_;
    const std::shared_ptr<Worker> worker_;
    std::unique_ptr<JobQueue> jobs_;
};

// The tag of a toast: the run's id and the toast's number in the run, as 16
// hexadecimal digits. ASCII letters and digits, at most 16 of them, meet
// every documented tag rule on every Windows 10 build; the run's id (the
// time the notifier was made, in milliseconds) keeps a new run's toasts from
// replacing those of an earlier run still in Action Center.
std::string toast_tag(std::uint32_t run_id, std::uint32_t number);

} // namespace velmora::windows_platform
