#include "platform/windows/notifier.hpp"

#include <utility>

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "notify/toast.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {

NotificationIdentity executable_identity(const Folders& folders, std::string identifier) {
    return [&folders, identifier = std::move(identifier)]() -> Result<std::optional<std::string>> {
        auto exe = folders.executable_path();
        if (!exe) return std::unexpected(exe.error());
        auto identity = notify::toast_identity(to_utf8(exe->native()), identifier);
        if (!identity.identity_set) return std::optional<std::string>{};
        return std::optional<std::string>{identity.app_user_model_id};
    };
}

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
    auto jobs = JobQueue::create(std::move(start));
    if (!jobs) return fail("could not start the notification worker: " + jobs.error().message);
    notifier->jobs_ = std::move(*jobs);
    return notifier;
}

BalloonNotifier::~BalloonNotifier() {
    // The queue's worker hands over what is queued, then stops.
    jobs_.reset();
}

void BalloonNotifier::attach(HWND icon_window, UINT icon_id) {
    std::lock_guard lock(target_->mutex);
    target_->window = icon_window;
    target_->id = icon_id;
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
    // The fields' sizes, less their terminators.
    std::wstring title_text = balloon_text(title, std::size(NOTIFYICONDATAW{}.szInfoTitle) - 1);
    std::wstring body_text = body ? balloon_text(*body, std::size(NOTIFYICONDATAW{}.szInfo) - 1) : std::wstring();
    if (body_text.empty()) body_text = L" ";
    jobs_->post([target = target_, title_text = std::move(title_text), body_text = std::move(body_text)] {
        display(*target, title_text, body_text);
    });
    return {};
}

bool BalloonNotifier::flush() { return jobs_->flush(); }

void BalloonNotifier::display(IconTarget& target, const std::wstring& title, const std::wstring& body) {
    HWND window = nullptr;
    UINT id = 0;
    {
        std::lock_guard lock(target.mutex);
        window = target.window;
        id = target.id;
    }
    if (!window) return;  // no icon to show it on: dropped, unreported
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_NONE | NIIF_NOSOUND;
    title.copy(data.szInfoTitle, std::size(data.szInfoTitle) - 1);
    body.copy(data.szInfo, std::size(data.szInfo) - 1);
    // The outcome is not reported: notifications switched off, no
    // notification area, any system error alike.
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

} // namespace velmora::windows_platform
