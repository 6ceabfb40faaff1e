// A test's view of the X display the shell runs on: find its top-level
// window, tell whether it is mapped, ask it to close the way a window manager
// would, and take a screenshot of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::testing_support {

struct ScreenshotStats {
    int width = 0;
    int height = 0;
    // Number of distinct colours; a blank window has one or two.
    std::size_t distinct_colours = 0;
};

class X11Session {
public:
    X11Session();  // opens $DISPLAY; throws when it cannot
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The top-level window of process `pid` whose _NET_WM_NAME (or WM_NAME)
    // is `title`, mapped or not; the largest when there are several.
    std::optional<unsigned long> find_window(pid_t pid, const std::string& title);
    bool is_viewable(unsigned long window);
    // The titles of the viewable top-level windows of process `pid`, sorted.
    std::vector<std::string> shown_titles(pid_t pid);
    // The viewable top-level windows of process `pid` that are dialogs
    // (_NET_WM_WINDOW_TYPE_DIALOG), in stacking order.
    std::vector<unsigned long> shown_dialogs(pid_t pid);
    // WM_PROTOCOLS / WM_DELETE_WINDOW, what the close button or Alt+F4 send.
    void request_close(unsigned long window);
    // Grabs the window's pixels and writes them as PNG to `png` (when not
    // empty).
    ScreenshotStats screenshot(unsigned long window, const std::filesystem::path& png);
    // The colour (0xRRGGBB) of one pixel of the window, as on screen; nothing
    // when the window is gone or the point lies outside it. Cheap enough to
    // poll.
    std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);

private:
    void* display_;
};

} // namespace velmora::testing_support
