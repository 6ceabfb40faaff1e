// The Linux autostart port on real directories: machine-wide entry first,
// the user's where the machine-wide folder refuses, and what a user's
// "switched off" entry means.
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"

#include "platform/linux/autostart.hpp"

namespace velmora::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmora-autostart-XXXXXX";
        root_ = mkdtemp(tmpl);
        machine_ = root_ / "etc-xdg" / "autostart";
        user_ = root_ / "home-config" / "autostart";
    }
    void TearDown() override { fs::remove_all(root_); }
    XdgAutostart make() {
        return XdgAutostart({"Velmora", "com.corvantis.velmora.desktop", "/opt/Velmora App/velmora",
                             {"--autostart"}},
                            machine_, user_);
    }
    fs::path root_, machine_, user_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto autostart = make();
    EXPECT_EQ(autostart.is_enabled().value(), false);
    ASSERT_TRUE(autostart.enable());
    // Run as root the machine-wide folder accepts the entry; otherwise the
    // user's folder does.
    fs::path written = fs::exists(machine_ / "com.corvantis.velmora.desktop")
                           ? machine_ / "com.corvantis.velmora.desktop"
                           : user_ / "com.corvantis.velmora.desktop";
    EXPECT_EQ(written.parent_path(), geteuid() == 0 ? machine_ : user_);
    EXPECT_NE(read_file(written).find("Exec=\"/opt/Velmora App/velmora\" --autostart\n"),
              std::string::npos);
    EXPECT_EQ(autostart.is_enabled().value(), true);
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(autostart.is_enabled().value(), false);
    // Disabling what is not there is no error.
    EXPECT_TRUE(autostart.disable());
}

TEST_F(XdgAutostartTest, ASwitchedOffEntryReadsAsNotEnabled) {
    auto autostart = make();
    write_file(machine_ / "com.corvantis.velmora.desktop", "[Desktop Entry]\nExec=velmora\n");
    EXPECT_EQ(autostart.is_enabled().value(), true);
    write_file(user_ / "com.corvantis.velmora.desktop", "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(autostart.is_enabled().value(), false);
    fs::remove(user_ / "com.corvantis.velmora.desktop");
    write_file(machine_ / "com.corvantis.velmora.desktop",
               "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(autostart.is_enabled().value(), false);
}

TEST_F(XdgAutostartTest, RefusedMachineFolderFallsBackToTheUsersAndRewritesASwitchOff) {
    // sysfs refuses new folders even to root: the machine-wide location
    // answers "access denied" whoever runs the test.
    machine_ = "/sys/velmora-autostart-test";
    auto autostart = make();
    write_file(user_ / "com.corvantis.velmora.desktop", "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(autostart.is_enabled().value(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled().value(), true);
    EXPECT_NE(read_file(user_ / "com.corvantis.velmora.desktop").find("--autostart"), std::string::npos);
    // Disabling passes over the refusing machine-wide folder.
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled().value(), false);
}

TEST_F(XdgAutostartTest, UnreadableEntryIsAnErrorNotAnAnswer) {
    auto autostart = make();
    // A directory where the entry should be cannot be read as a file.
    fs::create_directories(machine_ / "com.corvantis.velmora.desktop");
    auto state = autostart.is_enabled();
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().message.find("com.corvantis.velmora.desktop"), std::string::npos);
}

TEST_F(XdgAutostartTest, EnableFailureOtherThanAccessIsReported) {
    auto autostart = make();
    // A file where the machine-wide folder should be: not an access problem,
    // so there is no fallback to the user's folder.
    write_file(machine_, "not a folder");
    auto result = autostart.enable();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(machine_.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(user_ / "com.corvantis.velmora.desktop"));
}

} // namespace
} // namespace velmora::linux_platform
