#include "platform/linux/page_recovery.hpp"

#include <string_view>

#include "core/diagnostics.hpp"
#include "recovery/builtin_pages.hpp"
#include "recovery/failed_load.hpp"
#include "recovery/recovery_texts.hpp"

namespace velmora::linux_platform {
namespace {

using recovery::LoadError;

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

std::string with_fields(std::string_view text, std::string_view first, std::string_view second) {
    std::string out(text);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, first);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, second);
    return out;
}

} // namespace

PageRecovery::PageRecovery(WebKitWebView* view, RecoverySettings settings)
    : view_(view), settings_(std::move(settings)) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageRecovery::on_web_process_gone), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&PageRecovery::on_load_failed), this);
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

namespace velmora::linux_platform {

// The page the user meets when the server cannot be reached, instead of
// WebKit's bare error text: the start page, offline, which retries on its
// own and goes back to the application once the server answers. (An HTTP
// error status is a page of its own and never fails the load.)
gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    const recovery::FailedLoad load{uri ? uri : "", true, true, load_error_of(error)};
    if (!recovery::shows_offline_start_page(load, self->settings_.production_origin)) return FALSE;
    // The address itself may carry what the page holds; its origin says enough.
    write_diagnostic_line(with_fields(recovery::kLoadFailedLine, self->settings_.production_origin,
                                      error && error->message ? error->message : ""));
    self->load_builtin(recovery::offline_start_address(self->settings_.start_address));
    return TRUE;
}

} // namespace velmora::linux_platform
