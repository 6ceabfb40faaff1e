#include "notify/tray_hint.hpp"

#include "appdata/app_data.hpp"

namespace velmora::notify {

void TrayHint::after_main_window_hidden() noexcept {
    // Runs inside the window-event handler, called from the toolkit: nothing
    // may unwind out of it, and a hint is never worth a failed close.
    try {
        auto dir = appdata::app_data_dir(folders_, identifier_);
        if (!dir) return;
        const auto marker = *dir / appdata::kTrayHintMarker;
        if (appdata::marker_exists(marker)) return;
        // Written before the notification, so a notification that cannot be
        // displayed is still not offered again.
        (void)appdata::write_marker(marker);
        (void)notifier_.show(kTrayHintTitle, kTrayHintBody);
    } catch (...) {
    }
}

} // namespace velmora::notify
