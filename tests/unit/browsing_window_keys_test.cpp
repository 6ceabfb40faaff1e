// The keys of a shell window that a page leaves alone, the zoom steps they
// walk, and the languages text fields are spell-checked in.
#include <gtest/gtest.h>

#include "browsing/spelling_languages.hpp"
#include "browsing/window_keys.hpp"
#include "browsing/zoom_steps.hpp"

namespace velmora::browsing {
namespace {

// Each row builds a KeyPress from a key and three flags in the order Ctrl, Shift, Alt. Shift turns
// Ctrl+R from Reload into ReloadBypassingCache but leaves Ctrl+plus as ZoomIn, and the rows with
// Alt held give None, F5 included.
TEST(WindowKeys, EachChordHasItsBrowserMeaning) {
    using A = WindowAction;
    struct Case {
        const char* chord;
        KeyPress press;
        WindowAction want;
    };
    const Case cases[] = {
        {"Ctrl+plus", {Key::Plus, true, false, false}, A::ZoomIn},
        {"Ctrl+Shift+= (plus on a US keyboard)", {Key::Plus, true, true, false}, A::ZoomIn},
        {"Ctrl+equals", {Key::Equals, true, false, false}, A::ZoomIn},
        {"Ctrl+minus", {Key::Minus, true, false, false}, A::ZoomOut},
        {"Ctrl+0", {Key::Zero, true, false, false}, A::ZoomReset},
        {"F5", {Key::F5, false, false, false}, A::Reload},
        {"Ctrl+R", {Key::R, true, false, false}, A::Reload},
        {"Ctrl+Shift+R", {Key::R, true, true, false}, A::ReloadBypassingCache},
        {"Ctrl+F5", {Key::F5, true, false, false}, A::ReloadBypassingCache},
        {"Shift+F5", {Key::F5, false, true, false}, A::ReloadBypassingCache},
        // Keys that are the page's or typing.
        {"plus alone", {Key::Plus, false, false, false}, A::None},
        {"R alone", {Key::R, false, false, false}, A::None},
        {"Shift+R", {Key::R, false, true, false}, A::None},
        {"Ctrl+Alt+plus", {Key::Plus, true, false, true}, A::None},
        {"Ctrl+Alt+R", {Key::R, true, false, true}, A::None},
        {"Alt+F5", {Key::F5, false, false, true}, A::None},
        {"Alt+R", {Key::R, false, false, true}, A::None},
        {"Ctrl+another key", {Key::Other, true, false, false}, A::None},
    };
    for (const auto& c : cases) EXPECT_EQ(window_key_action(c.press), c.want) << c.chord;
}

// Both functions return the neighbouring step, or the end step itself once there is nowhere
// further to go.
TEST(ZoomSteps, WalkTheBrowserStepsAndStopAtTheEnds) {
    EXPECT_DOUBLE_EQ(zoom_in(kDefaultZoom), 1.1);
    EXPECT_DOUBLE_EQ(zoom_in(1.1), 1.25);
    EXPECT_DOUBLE_EQ(zoom_out(kDefaultZoom), 0.9);
    EXPECT_DOUBLE_EQ(zoom_out(0.9), 0.8);
    // The whole way up and down.
    double level = kDefaultZoom;
    int steps = 0;
    // The end shows as zoom_in returning its own argument, so the top step must come back exactly
    // equal or the loop would not stop there. The counter rises once per move taken.
    for (double next = zoom_in(level); next != level; next = zoom_in(level), ++steps) level = next;
    EXPECT_DOUBLE_EQ(level, 5.0);
    EXPECT_EQ(steps, 9);
    for (double next = zoom_out(level); next != level; next = zoom_out(level), ++steps) level = next;
    EXPECT_DOUBLE_EQ(level, 0.25);
    // The counter is not reset between the walks. The 16 moves down are 9 back to the default and
    // 7 more below it.
    EXPECT_EQ(steps, 9 + 16);
    // A level as the web view hands it back (a float near a step) counts as
    // that step; one between steps goes to the neighbouring step.
    EXPECT_DOUBLE_EQ(zoom_in(1.2499999), 1.5);
    // 1.1000001 lies just above 1.1, so a plain search for the next lower step would give 1.1 and
    // the zoom would hardly change.
    EXPECT_DOUBLE_EQ(zoom_out(1.1000001), 1.0);
    EXPECT_DOUBLE_EQ(zoom_in(1.3), 1.5);
    EXPECT_DOUBLE_EQ(zoom_out(1.3), 1.25);
}

// Codeset and modifier are cut off, repeats and non-languages are dropped, and the order of the
// input is kept.
TEST(SpellingLanguages, AreTheLocalesLanguagesAsDictionaryTags) {
    struct Case {
        const char* why;
        std::vector<std::string> names;
        std::vector<std::string> want;
    };
    // In the first row `fr_FR.UTF-8` becomes `fr_FR`, the plain `fr_FR` is then a repeat,
    // `fr.UTF-8` and `fr` collapse the same way, and `C` goes. When nothing is left the result is
    // `en_US`, so the list does not come back empty.
    const Case cases[] = {
        {"one locale as GLib lists it", {"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr_FR", "fr"}},
        {"LANGUAGE with several, in order",
         {"ar_EG.UTF-8", "ar_EG", "ar", "en_GB", "en", "C"},
         {"ar_EG", "ar", "en_GB", "en"}},
        {"a modifier goes", {"sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
        {"C alone: the application's first language", {"C"}, {"en_US"}},
        {"POSIX alone", {"POSIX"}, {"en_US"}},
        {"nothing at all", {}, {"en_US"}},
        {"what is no tag goes", {"../../x", "_US", "en"}, {"en"}},
    };
    for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.names), c.want) << c.why;
}

} // namespace
} // namespace velmora::browsing
