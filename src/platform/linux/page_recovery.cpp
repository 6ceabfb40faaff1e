#include "platform/linux/page_recovery.hpp"

#include <algorithm>
#include <chrono>

#include "core/diagnostics.hpp"
#include "navigation/link_texts.hpp"
#include "recovery/builtin_pages.hpp"
#include "recovery/failed_load.hpp"
#include "recovery/recovery_texts.hpp"

namespace velmora::linux_platform {
namespace {

using recovery::LoadError;

// WebKit says a web process does not answer once it has let a message wait
// 3 s (its responsiveness timer); the silence began that long before.
constexpr std::chrono::seconds kWebKitSilenceBeforeNotice{3};

// WebKit hands on the network library's own error (GIO's, the resolver's,
// TLS's) with its domain and code; its own domains cover the rest.
LoadError load_error_of(const GError* error) {
    if (!error) return LoadError::Other;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
            return LoadError::NoConnection;
        case G_IO_ERROR_HOST_NOT_FOUND: return LoadError::NameNotResolved;
        case G_IO_ERROR_TIMED_OUT: return LoadError::TimedOut;
        // libsoup's "Connection terminated unexpectedly" is a partial input;
        // a reset is a closed connection (GIO's name for a broken pipe too).
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_PARTIAL_INPUT:
            return LoadError::ConnectionReset;
        case G_IO_ERROR_CANCELLED: return LoadError::Cancelled;
        default: return LoadError::Other;
        }
    }
    if (error->domain == G_RESOLVER_ERROR) return LoadError::NameNotResolved;
    if (error->domain == G_TLS_ERROR) return LoadError::Tls;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: return LoadError::Cancelled;
        case WEBKIT_NETWORK_ERROR_FAILED:
        case WEBKIT_NETWORK_ERROR_TRANSPORT:
            return LoadError::NoConnection;
        default: return LoadError::Other;
        }
    }
    // Policy decisions (a download, a refused type), plug-ins, downloads.
    return LoadError::Other;
}

} // namespace

PageRecovery::PageRecovery(WebKitWebView* view, RecoverySettings settings)
    : view_(view), settings_(std::move(settings)) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageRecovery::on_web_process_gone), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&PageRecovery::on_load_failed), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&PageRecovery::on_responsiveness),
                     this);
}

PageRecovery::~PageRecovery() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (check_source_ != 0) g_source_remove(check_source_);
}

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
    // Whatever did not answer is gone with its process.
    self->follow(self->hang_.page_replaced());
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

// The page the user meets when the server cannot be reached, instead of
// WebKit's bare error text: the start page, offline, which retries on its
// own and goes back to the application once the server answers. (An HTTP
// error status is a page of its own and never fails the load.)
gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    const recovery::FailedLoad load{uri ? uri : "", true, true, load_error_of(error)};
    if (!recovery::shows_offline_start_page(load, self->settings_.production_origin)) return FALSE;
    // The address itself may carry what the page holds; its origin says enough.
    write_diagnostic_line(navigation::fill_positional(recovery::kLoadFailedLine,
                                                      {self->settings_.production_origin,
                                                       error && error->message ? error->message : ""}));
    self->load_builtin(recovery::offline_start_address(self->settings_.start_address));
    return TRUE;
}

// A script that never returns holds the page's process, and with it every
// key (F5 included) and click the page would have had: the user is asked, as
// browsers ask, whether to wait or to end the page and load it again.
void PageRecovery::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) {
        self->follow(self->hang_.responsive());
    } else {
        self->follow(self->hang_.unresponsive(recovery::Clock::now() - kWebKitSilenceBeforeNotice));
    }
}

gboolean PageRecovery::on_check(gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    self->check_source_ = 0;
    self->follow(self->hang_.due(recovery::Clock::now()));
    return G_SOURCE_REMOVE;
}

void PageRecovery::follow(const recovery::HangStep& step) {
    if (check_source_ != 0) {
        g_source_remove(check_source_);
        check_source_ = 0;
    }
    if (step.check_at) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*step.check_at - recovery::Clock::now());
        check_source_ = g_timeout_add(static_cast<guint>(std::max<long long>(wait.count(), 0)),
                                      &PageRecovery::on_check, this);
    }
    if (step.withdraw) question_.reset();
    if (step.ask && settings_.dialogs) {
        write_diagnostic_line(recovery::kNotRespondingLine);
        const ConfirmDialog question{settings_.title, std::string(recovery::kNotRespondingQuestion),
                                     DialogKind::Warning, std::string(recovery::kReloadLabel),
                                     std::string(recovery::kWaitLabel)};
        // Closing the box is Wait: ending the page is for the button alone.
        question_ = settings_.dialogs->ask(question, [this](bool reload) {
            question_.reset();
            follow(reload ? hang_.reload() : hang_.wait(recovery::Clock::now()));
        });
    }
    if (step.reload) {
        write_diagnostic_line(recovery::kReloadChosenLine);
        // Ended by the shell: the process's end is not counted as a crash.
        webkit_web_view_terminate_web_process(view_);
        webkit_web_view_reload(view_);
    }
}

} // namespace velmora::linux_platform
