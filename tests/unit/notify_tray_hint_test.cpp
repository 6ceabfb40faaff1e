// The one-time tray hint over real directories: what each state of the
// marker's path leads to on a close of the main window.
#include <gtest/gtest.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "notify/tray_hint.hpp"
#include "platform/fakes/fake_notifier.hpp"

namespace velmora::notify {
namespace {

namespace fs = std::filesystem;
using fakes::FakeNotifier;
using Call = FakeNotifier::Call;

const Call kHint{"Velmora is still running",
                 "It stays in the tray, next to the clock, so notifications keep arriving. Right-click its icon "
                 "and choose Quit to close it."};

class RoamingAt final : public Folders {
public:
    explicit RoamingAt(std::optional<fs::path> roaming) : roaming_(std::move(roaming)) {}
    std::optional<fs::path> roaming_app_data() const override { return roaming_; }
    std::optional<fs::path> local_app_data() const override { return std::nullopt; }
    Result<fs::path> temp_dir() const override { return fail("unused"); }
    Result<fs::path> executable_path() const override { return fail("unused"); }

private:
    std::optional<fs::path> roaming_;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrayHintTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<testing_support::ScratchDir>("velmora-tray-hint");
        root_ = scratch_->path();
    }

    std::unique_ptr<testing_support::ScratchDir> scratch_;

    // A state made at the marker's path must count as "shown": nothing is
    // notified and the thing at the path stays as it was.
    void check_counts_as_shown(const Folders& folders, const char* name, const std::function<void()>& make) {
        fs::remove_all(app_data());
        fs::create_directories(app_data());
        make();
        const auto before = fs::symlink_status(marker()).type();
        close_main_window(folders);
        EXPECT_TRUE(notifier_.calls().empty()) << name;
        EXPECT_EQ(fs::symlink_status(marker()).type(), before) << name;
    }

    // The roaming folder does not exist yet: the hint creates it and the
    // app-data directory inside, as on a fresh account.
    fs::path roaming() const { return root_ / "home" / ".config"; }
    fs::path app_data() const { return roaming() / "com.corvantis.velmora"; }
    fs::path marker() const { return app_data() / "tray-hint-shown"; }

    void close_main_window(const Folders& folders, int times = 1) {
        TrayHint hint(folders, "com.corvantis.velmora", notifier_);
        for (int i = 0; i < times; ++i) hint.after_main_window_hidden();
    }

    fs::path root_;
    FakeNotifier notifier_;
};

TEST_F(TrayHintTest, FirstCloseWritesTheMarkerThenShowsTheHintOnce) {
    RoamingAt folders(roaming());
    std::vector<bool> marker_there_when_shown;
    notifier_.on_show = [&](const Call&) { marker_there_when_shown.push_back(fs::exists(marker())); };

    close_main_window(folders);
    EXPECT_EQ(notifier_.calls(), std::vector<Call>{kHint});
    EXPECT_EQ(marker_there_when_shown, std::vector<bool>{true});
    EXPECT_EQ(read_file(marker()), "1");

    close_main_window(folders, 3);
    EXPECT_EQ(notifier_.calls().size(), 1u);

    // Removing the marker makes the hint pending again.
    fs::remove(marker());
    close_main_window(folders);
    EXPECT_EQ(notifier_.calls().size(), 2u);
}

TEST_F(TrayHintTest, AnythingAtTheMarkersPathCountsAsShown) {
    RoamingAt folders(roaming());
    const std::vector<std::pair<const char*, std::function<void()>>> states = {
        {"a file with other content", [&] { std::ofstream(marker()) << "yes\n"; }},
        {"an empty file", [&] { std::ofstream{marker()}; }},
        {"a directory", [&] { fs::create_directory(marker()); }},
    };
    for (const auto& [name, make] : states) check_counts_as_shown(folders, name, make);
}

// Apart from the other states: Windows builds cannot make the link.
TEST_F(TrayHintTest, ADanglingLinkAtTheMarkersPathCountsAsShown) {
    RoamingAt folders(roaming());
    check_counts_as_shown(folders, "a dangling link",
                          [&] { fs::create_symlink(root_ / "nowhere", marker()); });
}

TEST_F(TrayHintTest, AMarkerThatCannotBeWrittenBringsTheHintBackOnEveryClose) {
    // The roaming folder is a file, so nothing can be created below it, even
    // for a user whom permissions do not stop.
    fs::create_directories(root_ / "home");
    std::ofstream(roaming()) << "not a folder";
    RoamingAt folders(roaming());

    close_main_window(folders, 3);
    EXPECT_EQ(notifier_.calls(), (std::vector<Call>{kHint, kHint, kHint}));
    EXPECT_EQ(read_file(roaming()), "not a folder");
}

TEST_F(TrayHintTest, NoAppDataDirectoryMeansNoHint) {
    RoamingAt folders(std::nullopt);
    close_main_window(folders, 2);
    EXPECT_TRUE(notifier_.calls().empty());
}

TEST_F(TrayHintTest, AHintThatFailsToShowIsNotOfferedAgain) {
    RoamingAt folders(roaming());
    notifier_.fail_with = "the notification could not be built";
    close_main_window(folders, 2);
    EXPECT_EQ(notifier_.calls().size(), 1u);
    EXPECT_EQ(read_file(marker()), "1");
}

} // namespace
} // namespace velmora::notify
