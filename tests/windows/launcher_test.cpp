// Launcher (ShellExecuteW) and Opener (ShellExecuteExW) starting a real
// program: the recorder, built with these tests, tells what it received.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/windows/folders.hpp"
#include "platform/windows/launcher.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
using windows_test::ScratchDir;
using windows_test::wait_for_file;

struct Record {
    std::string parameters;
    std::string executable;
};

// Copies the recorder into `folder` and points its output at a file there.
class RecorderTest : public ::testing::Test {
protected:
    // A folder name with a space: the program path must reach the system
    // quoted.
    ScratchDir dir_{L"launch here"};
    fs::path recorder_ = dir_.path() / L"recorder.exe";
    fs::path output_ = dir_.path() / L"received.txt";

    void SetUp() override {
        auto self = KnownFolders().executable_path();
        ASSERT_TRUE(self) << self.error().message;
        fs::copy_file(self->parent_path() / L"velmora_param_recorder.exe", recorder_);
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", output_.c_str()));
    }

    void TearDown() override { SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", nullptr); }

    std::optional<Record> received() {
        auto text = wait_for_file(output_);
        if (!text) return std::nullopt;
        const auto newline = text->find('\n');
        if (newline == std::string::npos) return Record{*text, {}};
        return Record{text->substr(0, newline), text->substr(newline + 1)};
    }
};

TEST_F(RecorderTest, LauncherHandsTheParameterStringOverExactly) {
    // An NSIS-style update command line with a quoted argument holding a
    // space, an escaped quote, and text outside ASCII.
    const std::string parameters =
        "/P /UPDATE /R /ARGS --autostart \"C:\\Program Files\\x y\" \"say \\\"hi\\\"\" caf\xC3\xA9 \xE2\x82\xAC";
    const LaunchResult result = ShellLauncher().start(recorder_, parameters);
    EXPECT_GT(result, 32);
    auto record = received();
    ASSERT_TRUE(record) << "the recorder wrote nothing";
    EXPECT_EQ(record->parameters, parameters);
    EXPECT_EQ(fs::path(to_wide(record->executable).value()), recorder_);
}

TEST_F(RecorderTest, LauncherWithEmptyParametersStartsTheProgramWithNone) {
    EXPECT_GT(ShellLauncher().start(recorder_, ""), 32);
    auto record = received();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parameters, "");
}

TEST_F(RecorderTest, MissingProgramGivesTheShellsFileNotFoundCode) {
    EXPECT_EQ(ShellLauncher().start(dir_.path() / L"no-such-installer.exe", "/S"), SE_ERR_FNF);
    // Parameters that are not UTF-8 never reach the shell.
    EXPECT_EQ(ShellLauncher().start(recorder_, "\xFF\xFE"), ERROR_INVALID_DATA);
}

TEST_F(RecorderTest, OpenerRunsTheDefaultActionOfWhatItIsGiven) {
    // For a program the default action is to run it, without parameters.
    ASSERT_TRUE(ShellOpener().open(to_utf8(recorder_.native())));
    auto record = received();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parameters, "");
}

TEST_F(RecorderTest, OpenerReportsTheSystemsTextWhenNothingCanBeOpened) {
    auto opened = ShellOpener().open(to_utf8((dir_.path() / L"missing.velmora-none").native()));
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().message.empty());
    EXPECT_EQ(opened.error().message.find("error "), std::string::npos) << opened.error().message;
}

} // namespace
} // namespace velmora::windows_platform
