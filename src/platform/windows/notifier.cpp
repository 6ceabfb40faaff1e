#include "platform/windows/notifier.hpp"

#include <system_error>
#include <utility>

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {

std::wstring balloon_text(std::string_view text, std::size_t max_units) {
    auto wide = to_wide(text);
    // Ill-formed input: the system's lenient conversion, which writes U+FFFD
    // for what it cannot read.
    std::wstring out;
    if (wide) {
        out = std::move(*wide);
    } else {
        const int in = static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30));
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), in, nullptr, 0);
        out.assign(static_cast<std::size_t>(std::max(n, 0)), L'\0');
        if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), in, out.data(), n);
    }
    if (out.size() <= max_units) return out;
    std::size_t cut = max_units;
    // Never keep the first half of a surrogate pair without its second.
    if (cut > 0 && out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
    out.resize(cut);
    return out;
}

BalloonNotifier::BalloonNotifier(NotificationIdentity identity) : identity_(std::move(identity)) {}

Result<std::unique_ptr<BalloonNotifier>> BalloonNotifier::create(NotificationIdentity identity,
                                                                  WorkerStart start) {
    std::unique_ptr<BalloonNotifier> notifier(new BalloonNotifier(std::move(identity)));
    try {
        notifier->worker_ = start([self = notifier.get()] { self->run(); });
    } catch (const std::system_error& e) {
        return fail(std::string("could not start the notification worker: ") + e.what());
    }
    return notifier;
}

BalloonNotifier::~BalloonNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // No worker when its start failed in create().
    if (worker_.joinable()) worker_.join();
}

void BalloonNotifier::attach(HWND icon_window, UINT icon_id) {
    std::lock_guard lock(mutex_);
    icon_window_ = icon_window;
    icon_id_ = icon_id;
}

Status BalloonNotifier::show(std::string_view title, std::optional<std::string_view> body) {
    auto identity = identity_ ? identity_() : Result<std::optional<std::string>>(std::nullopt);
    if (!identity) return std::unexpected(identity.error());
    if (*identity) {
        // Process-wide and meant to be set once; Windows files the balloon's
        // toast under it.
        std::call_once(identity_applied_, [&] {
            if (auto id = to_wide(**identity)) SetCurrentProcessExplicitAppUserModelID(id->c_str());
        });
    }
    Job job;
    // The fields' sizes, less their terminators.
    job.title = balloon_text(title, std::size(NOTIFYICONDATAW{}.szInfoTitle) - 1);
    job.body = body ? balloon_text(*body, std::size(NOTIFYICONDATAW{}.szInfo) - 1) : std::wstring();
    if (job.body.empty()) job.body = L" ";
    enqueue(std::move(job));
    return {};
}

void BalloonNotifier::flush() {
    std::promise<void> done;
    auto finished = done.get_future();
    Job job;
    job.flushed = &done;
    enqueue(std::move(job));
    finished.wait();
}

void BalloonNotifier::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BalloonNotifier::run() noexcept {
    for (;;) {
        Job job;
        HWND window = nullptr;
        UINT id = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything handed over
            job = std::move(queue_.front());
            queue_.pop_front();
            window = icon_window_;
            id = icon_id_;
        }
        if (job.flushed) {
            job.flushed->set_value();
            continue;
        }
        if (!window) continue;  // no icon to show it on: dropped, unreported
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = id;
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_NONE | NIIF_NOSOUND;
        job.title.copy(data.szInfoTitle, std::size(data.szInfoTitle) - 1);
        job.body.copy(data.szInfo, std::size(data.szInfo) - 1);
        // The outcome is not reported: notifications switched off, no
        // notification area, any system error alike.
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }
}

} // namespace velmora::windows_platform
