// Spell checking in the real shell: words typed for real (xdotool) into two
// fields of the HTTPS stand-in, in a shell whose locale is English (the
// hunspell-en-us dictionary the project installs). A misspelt word gets
// WebKit's red underline, seen in a screenshot of the window; correct words,
// checked before it, get none.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "support/standin_shell.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pixels of the page inside `rect` (CSS pixels, at zoom 1 the window's) that
// are clearly red: the page itself is black on white.
std::size_t red_pixels(const fs::path& png, const nlohmann::json& rect) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!image) {
        g_clear_error(&error);
        return 0;
    }
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::size_t red = 0;
    const int right = std::min(gdk_pixbuf_get_width(image), rect["right"].get<int>());
    const int bottom = std::min(gdk_pixbuf_get_height(image), rect["bottom"].get<int>());
    for (int y = rect["top"].get<int>(); y < bottom; ++y)
        for (int x = rect["left"].get<int>(); x < right; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] > 160 && p[1] < 110 && p[2] < 110) ++red;
        }
    g_object_unref(image);
    return red;
}

TEST(SpellCheckE2E, AMisspeltWordInANotesFieldIsMarkedAndCorrectWordsAreNot) {
    auto tray = TrayHost::start();
    ASSERT_TRUE(tray);
    StandinShell run(VELMORA_E2E_SHELL);
    run.start({fs::path(VELMORA_E2E_PAGES) / "spelling", fs::path(VELMORA_E2E_PAGES) / "production"},
              {{"LANGUAGE", "en_US"}, {"LANG", "en_US.UTF-8"}});
    nlohmann::json ready = run.report({{"kind", "ready"}});
    ASSERT_TRUE(ready.contains("kind")) << run.shell().stderr_text();
    auto window = run.shown_window("Velmora");
    ASSERT_TRUE(window) << run.shell().stderr_text();
    const std::string id = std::to_string(*window);
    fs::create_directories(VELMORA_SCREENSHOT_DIR);
    const fs::path shot = fs::path(VELMORA_SCREENSHOT_DIR) / "spell-check.png";

    // Each word is checked as it ends; the summary's first.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "type", "--delay", "50", "Patient notes "}), "");
    ASSERT_TRUE(run.report({{"kind", "typed"}, {"id", "summary"}, {"text", "Patient notes "}}).contains("kind"));
    ASSERT_EQ(xdotool({"windowfocus", "--sync", id, "key", "Tab", "type", "--delay", "50", "Paitent "}), "");
    ASSERT_TRUE(run.report({{"kind", "typed"}, {"id", "notes"}, {"text", "Paitent "}}).contains("kind"));
    EXPECT_TRUE(pump_until(
        [&] {
            run.x11().screenshot(*window, shot);
            return red_pixels(shot, ready["notes"]) > 20;
        },
        20s))
        << "no red underline under the misspelt word in " << shot;
    EXPECT_EQ(red_pixels(shot, ready["summary"]), 0u) << shot;
}

} // namespace
} // namespace velmora::testing_support
