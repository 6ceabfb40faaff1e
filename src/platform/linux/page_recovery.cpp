#include "platform/linux/page_recovery.hpp"

#include "core/diagnostics.hpp"
#include "recovery/builtin_pages.hpp"
#include "recovery/recovery_texts.hpp"

namespace velmora::linux_platform {

PageRecovery::PageRecovery(WebKitWebView* view, RecoverySettings settings)
    : view_(view), settings_(std::move(settings)) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageRecovery::on_web_process_gone), this);
}

PageRecovery::~PageRecovery() { g_signal_handlers_disconnect_by_data(view_, this); }

void PageRecovery::load_builtin(const std::string& address) {
    const std::string uri = settings_.builtin_origin + "/" + address;
    webkit_web_view_load_uri(view_, uri.c_str());
}

// The shell runs all day: when the page's process crashes or is killed for
// its memory use, the page is loaded again rather than a blank window left
// behind; but a page that takes its process down again within the minute
// would spin like that all day, so it gives way to the built-in page.
// Terminations the shell asked for are left alone.
void PageRecovery::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<PageRecovery*>(data);
    switch (self->pace_.page_lost(recovery::Clock::now())) {
    case recovery::AfterLoss::LoadAgain:
        write_diagnostic_line(recovery::kPageProcessEndedLine);
        webkit_web_view_reload(self->view_);
        break;
    case recovery::AfterLoss::ShowStoppedPage:
        write_diagnostic_line(recovery::kPageProcessEndedAgainLine);
        self->load_builtin(recovery::stopped_page_address(self->settings_.start_address));
        break;
    }
}

} // namespace velmora::linux_platform
