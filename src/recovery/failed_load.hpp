// Which failed loads bring the start page back instead of the web view's
// bare error text: a top-level load of the production origin in a window of
// the shell that failed in the network, where the start page, in its offline
// state, says what is wrong, retries on its own and goes back to the
// application once the server answers. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::recovery {

// Why a load failed, in the words of both web views: each host sorts its
// engine's errors into these.
enum class LoadError {
    NoConnection,     // refused, no route, the network down
    NameNotResolved,  // the server's name has no address (or no resolver answers)
    ConnectionReset,  // the connection ended before the answer was whole
    TimedOut,
    Tls,              // the secure connection could not be made or was not trusted
    Cancelled,        // stopped by the user or by another load
    Other,            // anything that is no fault of the network: a policy, a scheme, a download
};

// The network-level failures: those of the list above that the server's
// being unreachable explains. An HTTP error status is never one: it is a
// page, and it stays.
bool is_network_failure(LoadError error);

struct FailedLoad {
    std::string url;          // the address that failed, as the web view has it
    bool top_level = true;    // the window's own document, not a frame's
    bool main_window = true;  // a window of the shell, not a pop-up
    LoadError error = LoadError::Other;
};

// True when the window should show the start page in its offline state.
// Downtime mode ("/downtime" and below) is left alone: it is the web
// application's own offline page, and the start page would count down into
// it again every few seconds.
bool shows_offline_start_page(const FailedLoad& load, std::string_view production_origin);

} // namespace velmora::recovery
