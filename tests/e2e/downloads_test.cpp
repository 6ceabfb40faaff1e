// Downloads in the real shell: attachments of the HTTPS stand-in, started by
// real key presses on its page, saved into the user's download folder under
// names that never replace a file, and told to the user through the recording
// notification server, whose click the stand-in file manager on the private
// bus receives.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/file_manager_stub.hpp"
#include "support/files.hpp"
#include "support/notification_server.hpp"
#include "support/standin_shell.hpp"
#include "support/tray_host.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// What the stand-in's /download/ answers with (standin_server.py).
constexpr const char* kReportBody = "patient,visit\n1042,2024-03-05\n";

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class DownloadsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = NotificationServer::start();
        ASSERT_TRUE(server) << server.error().message;
        notifications_ = std::move(*server);
        auto tray = TrayHost::start();
        ASSERT_TRUE(tray);
        tray_ = std::move(*tray);
    }

    // Serves the downloads page (and whatever `before` holds, which comes
    // first), then starts the shell.
    void start(const std::vector<fs::path>& before = {}) {
        std::vector<fs::path> pages = before;
        pages.push_back(fs::path(VELMORA_E2E_PAGES) / "downloads");
        pages.push_back(fs::path(VELMORA_E2E_PAGES) / "production");
        run_.start(pages);
        ASSERT_TRUE(run_.report({{"kind", "ready"}}).contains("kind")) << run_.shell().stderr_text();
        auto window = run_.shown_window("Velmora");
        ASSERT_TRUE(window) << run_.shell().stderr_text();
        window_ = std::to_string(*window);
    }

    // A key press on the page, as a person makes it.
    void press(const std::string& key) {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window_, "key", key}), "");
    }

    bool file_appears(const fs::path& path) {
        return pump_until([&] { return fs::exists(path); }, 30s);
    }

    StandinShell run_{VELMORA_E2E_SHELL};
    std::unique_ptr<NotificationServer> notifications_;
    std::unique_ptr<TrayHost> tray_;
    std::string window_;
};

// The fault: WebKit's own choice of destination is the suggested name in the
// download folder, not allowed to overwrite; when that name exists, the
// download fails and WebKit, cleaning up after the failure, deletes the file
// that was there, so the second download of a report deleted the first.
TEST_F(DownloadsE2E, DownloadingANameThatExistsKeepsTheFileAndNumbersTheNewOne) {
    // The user's download folder is the one their desktop names.
    const fs::path folder = run_.home().path() / "Transfers";
    write(run_.home().path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Transfers\"\n");
    write(folder / "report.csv", "the report kept from last week\n");
    start();

    press("d");
    const bool saved = file_appears(folder / "report (1).csv");
    ASSERT_EQ(read_file(folder / "report.csv"), "the report kept from last week\n")
        << ::testing::PrintToString(names_in(folder));
    ASSERT_TRUE(saved) << ::testing::PrintToString(names_in(folder)) << run_.shell().stderr_text();
    ASSERT_TRUE(notifications_->wait_for_calls(1, 20s));
    press("d");
    ASSERT_TRUE(file_appears(folder / "report (2).csv")) << ::testing::PrintToString(names_in(folder));
    ASSERT_TRUE(notifications_->wait_for_calls(2, 20s));

    EXPECT_EQ(read_file(folder / "report.csv"), "the report kept from last week\n");
    EXPECT_EQ(read_file(folder / "report (1).csv"), kReportBody);
    EXPECT_EQ(read_file(folder / "report (2).csv"), kReportBody);
    // Nothing half-written is left beside them.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"report (1).csv", "report (2).csv", "report.csv"}));

    auto calls = notifications_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].summary, "report (1).csv downloaded");
    EXPECT_EQ(calls[1].summary, "report (2).csv downloaded");
    EXPECT_EQ(calls[1].app_name, "Velmora");
    EXPECT_EQ(calls[1].actions, (std::vector<std::string>{"default", "Show in folder"}));

    // A click on the second one shows that file in the desktop's file manager.
    auto files = FileManagerStub::start();
    ASSERT_TRUE(files) << files.error().message;
    notifications_->click(calls[1].id);
    ASSERT_TRUE((*files)->wait_for(1, 20s)) << run_.shell().stderr_text();
    auto shown = (*files)->calls();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].method, "ShowItems");
    EXPECT_EQ(shown[0].uris, std::vector<std::string>{"file://" + (folder / "report%20(2).csv").string()});
    EXPECT_TRUE(run_.shell().running());
}

constexpr const char* kMultipleQuestion = "localhost:47443 wants to download multiple files";

// The requests for the three downloads of a press of "m" so far.
std::size_t three_requests(StandinShell& run) {
    std::size_t n = 0;
    for (const char* name : {"one", "two", "three"})
        n += run.requests(std::string("/download/") + name + ".csv").size();
    return n;
}

// Fault pinned: a page could start any number of downloads without the
// user, each one a file in the download folder and a notification. Now a
// page's first download goes, the others wait for one prompt, and Allow
// lets them through and holds for the site's next page.
TEST_F(DownloadsE2E, APagesFurtherDownloadsAskOnceAndAllowLetsThemThroughForTheSite) {
    const fs::path folder = run_.home().path() / "Downloads";
    start();
    press("m");
    auto prompt = run_.shown_window(kMultipleQuestion, 30s);
    ASSERT_TRUE(prompt) << ::testing::PrintToString(names_in(folder)) << run_.shell().stderr_text();
    ASSERT_TRUE(notifications_->wait_for_calls(1, 30s));
    EXPECT_EQ(names_in(folder).size(), 1u) << ::testing::PrintToString(names_in(folder));
    EXPECT_EQ(run_.x11().shown_titles(run_.shell().pid()), (std::vector<std::string>{"Velmora", kMultipleQuestion}));
    fs::create_directories(VELMORA_SCREENSHOT_DIR);
    (void)run_.x11().screenshot(*prompt, fs::path(VELMORA_SCREENSHOT_DIR) / "downloads-prompt.png");

    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(*prompt), "key", "alt+a"}), "");
    ASSERT_TRUE(notifications_->wait_for_calls(3, 30s)) << run_.shell().stderr_text();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"one.csv", "three.csv", "two.csv"}));
    for (const char* name : {"one.csv", "two.csv", "three.csv"}) EXPECT_EQ(read_file(folder / name), kReportBody);
    // One prompt for both that waited: none is left.
    EXPECT_TRUE(pump_until([&] { return run_.x11().shown_titles(run_.shell().pid()) ==
                                        std::vector<std::string>{"Velmora"}; }, 20s));

    // The site's next page: all three, without asking.
    press("n");
    ASSERT_TRUE(run_.report({{"kind", "ready"}, {"page", "?again"}}).contains("kind"));
    press("m");
    ASSERT_TRUE(notifications_->wait_for_calls(6, 30s)) << ::testing::PrintToString(names_in(folder));
    EXPECT_EQ(names_in(folder).size(), 6u) << ::testing::PrintToString(names_in(folder));
    EXPECT_EQ(run_.x11().shown_titles(run_.shell().pid()), std::vector<std::string>{"Velmora"});
    EXPECT_TRUE(run_.shell().running());
}

TEST_F(DownloadsE2E, DenyRefusesTheFurtherDownloadsLeavesNoFileAndHoldsForTheSite) {
    const fs::path folder = run_.home().path() / "Downloads";
    start();
    press("m");
    auto prompt = run_.shown_window(kMultipleQuestion, 30s);
    ASSERT_TRUE(prompt) << ::testing::PrintToString(names_in(folder)) << run_.shell().stderr_text();
    ASSERT_TRUE(notifications_->wait_for_calls(1, 30s));
    const std::vector<std::string> first = names_in(folder);
    ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);

    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(*prompt), "key", "alt+d"}), "");
    EXPECT_TRUE(pump_until([&] { return run_.x11().shown_titles(run_.shell().pid()) ==
                                        std::vector<std::string>{"Velmora"}; }, 20s));

    // The same page again, with a press of the user's: all three refused,
    // no prompt.
    press("m");
    ASSERT_TRUE(pump_until([&] { return three_requests(run_) == 6; }, 30s));
    // The site's next page gets its first download only.
    press("n");
    ASSERT_TRUE(run_.report({{"kind", "ready"}, {"page", "?again"}}).contains("kind"));
    press("m");
    ASSERT_TRUE(pump_until([&] { return three_requests(run_) == 9; }, 30s));
    ASSERT_TRUE(notifications_->wait_for_calls(2, 30s)) << ::testing::PrintToString(names_in(folder));
    pump_until([] { return false; }, 2s);

    // Two files, each the first of its page; nothing of the refused ones,
    // not even a notification.
    EXPECT_EQ(names_in(folder).size(), 2u) << ::testing::PrintToString(names_in(folder));
    EXPECT_EQ(notifications_->calls().size(), 2u);
    for (const auto& call : notifications_->calls()) EXPECT_NE(call.summary.find(" downloaded"), std::string::npos);
    EXPECT_EQ(run_.x11().shown_titles(run_.shell().pid()), std::vector<std::string>{"Velmora"});
    EXPECT_TRUE(run_.shell().running());
}

// Fault pinned: each document started over with a download of its own, so
// a page got around the bound by loading its next page itself after each
// download (location.href, a reload), and filled the download folder with
// no prompt. A page its own script loaded, with no key or button of the
// user's since the last download, goes on counting.
TEST_F(DownloadsE2E, APageThatLoadsItsNextPageItselfIsAskedAboutItsNextDownload) {
    const fs::path folder = run_.home().path() / "Downloads";
    // The page moves on once the test has made /go.
    const fs::path go = run_.home().path() / "go";
    fs::create_directories(go);
    start({go});
    press("c");
    ASSERT_TRUE(file_appears(folder / "chain-1.csv")) << ::testing::PrintToString(names_in(folder));
    ASSERT_TRUE(notifications_->wait_for_calls(1, 30s));
    write(go / "go", "go");
    ASSERT_TRUE(run_.report({{"kind", "ready"}, {"page", "?moved-on"}}).contains("kind"));

    auto prompt = run_.shown_window(kMultipleQuestion, 30s);
    ASSERT_TRUE(prompt) << ::testing::PrintToString(names_in(folder)) << run_.shell().stderr_text();
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"chain-1.csv"});
    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(*prompt), "key", "alt+d"}), "");
    EXPECT_TRUE(pump_until([&] { return run_.x11().shown_titles(run_.shell().pid()) ==
                                        std::vector<std::string>{"Velmora"}; }, 20s));
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"chain-1.csv"});
    EXPECT_EQ(notifications_->calls().size(), 1u);
    EXPECT_TRUE(run_.shell().running());
}

TEST_F(DownloadsE2E, AnInterruptedDownloadLeavesNoFileAndSaysItFailed) {
    // No folder named by the desktop: ~/Downloads.
    const fs::path folder = run_.home().path() / "Downloads";
    start();

    press("b");
    ASSERT_TRUE(notifications_->wait_for_calls(1, 30s)) << run_.shell().stderr_text();
    auto calls = notifications_->calls();
    EXPECT_EQ(calls[0].summary, "broken.csv could not be downloaded");
    EXPECT_FALSE(calls[0].body.empty());
    EXPECT_TRUE(calls[0].actions.empty());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});

    // A name the server suggests with path parts and a leading dot is saved
    // in the folder as a plain, visible name.
    press("u");
    ASSERT_TRUE(notifications_->wait_for_calls(2, 30s));
    EXPECT_EQ(notifications_->calls()[1].summary, "profile downloaded");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"profile"});
    EXPECT_EQ(read_file(folder / "profile"), kReportBody);
    EXPECT_FALSE(fs::exists(run_.home().path() / ".profile"));
    EXPECT_TRUE(run_.shell().running());
}

} // namespace
} // namespace velmora::testing_support
