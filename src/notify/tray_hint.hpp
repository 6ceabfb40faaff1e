// The one-time tray hint: the first time the main window is closed on an
// account, one notification explains that the shell keeps running in the
// tray. "tray-hint-shown" in the app-data directory records that it was
// shown. Main thread (a few bytes of blocking file work per close).
#pragma once

#include <string>
#include <string_view>

#include "platform/folders.hpp"
#include "platform/notifier.hpp"

namespace velmora::notify {

inline constexpr std::string_view kTrayHintTitle = "Velmora is still running";
inline constexpr std::string_view kTrayHintBody =
    "It stays in the tray, next to the clock, so notifications keep arriving. Right-click its icon and "
    "choose Quit to close it.";

class TrayHint {
public:
    // `folders` and `notifier` must outlive the hint.
    TrayHint(const Folders& folders, std::string identifier, Notifier& notifier)
        : folders_(folders), identifier_(std::move(identifier)), notifier_(notifier) {}

    // Call right after the main window was hidden on a close request. Shows
    // the hint unless something exists at the marker's path, writing the
    // marker first. Every failure is swallowed: without an app-data
    // directory there is never a hint, and a marker that cannot be written
    // brings the hint back on the next close.
    void after_main_window_hidden() noexcept;

private:
    const Folders& folders_;
    std::string identifier_;
    Notifier& notifier_;
};

} // namespace velmora::notify
