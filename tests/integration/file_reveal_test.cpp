// Showing a downloaded file in its folder, with the real session bus and GIO:
// the desktop's file manager (a stand-in owning org.freedesktop.FileManager1)
// is asked to select the file; without one, the folder goes to GIO's default
// application for folders, here a recording handler in a throw-away home.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/file_reveal.hpp"
#include "platform/linux/opener.hpp"
#include "support/child_process.hpp"
#include "support/file_manager_stub.hpp"
#include "support/recording_handler.hpp"
#include "support/temp_home.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GIO reads the variables once: they are set before this process first asks
// it anything.
class FileRevealTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new testing_support::TempHome;
        handler_ = new testing_support::RecordingHandler(*home_, {"inode/directory"});
        auto env = home_->env();
        for (const auto& [k, v] : handler_->env()) env[k] = v;
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete handler_;
        delete home_;
    }

    // A saved download whose folder name needs escaping in an address.
    fs::path saved_file() const {
        const fs::path folder = home_->path() / "Téléchargements";
        fs::create_directories(folder);
        const fs::path file = folder / "report (1).csv";
        std::ofstream(file) << "x";
        return file;
    }

    static testing_support::TempHome* home_;
    static testing_support::RecordingHandler* handler_;
    linux_platform::GioOpener opener_;
};
testing_support::TempHome* FileRevealTest::home_ = nullptr;
testing_support::RecordingHandler* FileRevealTest::handler_ = nullptr;

TEST_F(FileRevealTest, TheFileManagerSelectsTheFile) {
    auto files = testing_support::FileManagerStub::start();
    ASSERT_TRUE(files) << files.error().message;
    const fs::path file = saved_file();
    linux_platform::reveal_in_folder(file, opener_);
    ASSERT_TRUE((*files)->wait_for(1, 20s));
    auto calls = (*files)->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[0].uris,
              std::vector<std::string>{"file://" + home_->path().string() + "/T%C3%A9l%C3%A9chargements/report%20(1).csv"});
}

// After the file manager's test: that the folder was opened once, here,
// shows it was not opened there as well.
TEST_F(FileRevealTest, WithoutAFileManagerTheFolderOpens) {
    const fs::path file = saved_file();
    linux_platform::reveal_in_folder(file, opener_);
    // GIO hands a local folder to the program as its path.
    auto opened = handler_->wait_for(1, 20s);
    EXPECT_EQ(opened, std::vector<std::string>{(home_->path() / "Téléchargements").string()});
}

} // namespace
} // namespace velmora
