#include <gtest/gtest.h>

#include "autostart/desktop_entry.hpp"

namespace velmora::autostart {
namespace {

TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhereNeeded) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/usr/bin/velmora", "/usr/bin/velmora"},
        {"--autostart", "--autostart"},
        {"/opt/My Apps/velmora", "\"/opt/My Apps/velmora\""},
        {"/opt/a\"b", "\"/opt/a\\\"b\""},
        {"/opt/$HOME/`x`", "\"/opt/\\$HOME/\\`x\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
        {"/opt/100%/v", "/opt/100%%/v"},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.in), c.out) << c.in;
}

TEST(DesktopEntry, EntryStartsTheProgramWithItsArguments) {
    EXPECT_EQ(make_desktop_entry("Velmora", "/opt/My Apps/velmora", {"--autostart"}),
              "[Desktop Entry]\nType=Application\nName=Velmora\n"
              "Exec=\"/opt/My Apps/velmora\" --autostart\nX-GNOME-Autostart-enabled=true\n");
    // A backslash is escaped once for Exec quoting and once more as a string
    // value, as the desktop entry rules ask.
    EXPECT_NE(make_desktop_entry("V", "/a\\b", {}).find("Exec=\"/a\\\\\\\\b\"\n"), std::string::npos);
}

TEST(DesktopEntry, SwitchedOffReadsOnlyTheMainGroup) {
    struct Case { const char* text; bool off; };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\nHidden = true\r\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Action x]\nHidden=true\n", false},
        {"# Hidden=true\n[Desktop Entry]\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry_switched_off(c.text), c.off) << c.text;
}

} // namespace
} // namespace velmora::autostart
