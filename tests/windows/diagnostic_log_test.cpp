// The Windows diagnostic log on the real file system, fed the way the shell
// feeds it (every diagnostic line through the line sink): its folder and
// file the user's alone, turned over at 1 MiB with the previous file kept,
// addresses cut to their origin, a log that cannot be written skipped.
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/diagnostic_log.hpp"
#include "core/diagnostics.hpp"
#include "platform/windows/diagnostic_log.hpp"
#include "platform/windows/folders.hpp"
#include "support.hpp"
#include "support/files.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using windows_test::granted_to;
using windows_test::ScratchDir;

class WindowsDiagnosticLogTest : public ::testing::Test {
protected:
    void TearDown() override { set_line_sink({}); }

    void install(const fs::path& folder) {
        set_line_sink([log = std::make_shared<DiagnosticLog>(std::make_unique<PrivateLogFile>(folder))](
                          std::string_view line) { log->write(line); });
    }

    ScratchDir scratch_{L"diagnostic log"};
    windows_test::StderrCapture stderr_;  // the lines go there too
};

TEST_F(WindowsDiagnosticLogTest, LinesGoToAFileOfTheUsersWithTheirTimeAndWithoutPageAddresses) {
    const fs::path folder = scratch_.path() / L"com.corvantis.velmora" / L"logs";
    install(folder);
    write_diagnostic_line("[links] could not open https in the browser: ShellExecuteExW failed for "
                          "https://clinic.example/patients/4711?name=Jane (error 1155)");
    write_diagnostic_line("[updater] updates are turned off by the administrator");

    const std::string text = read_file(folder / L"velmora.log");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[links\\] could not open https in the "
                         "browser: ShellExecuteExW failed for https://clinic\\.example \\(error 1155\\)\n"
                         "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[updater\\] updates are turned off by "
                         "the administrator\n")))
        << text;
    const std::set<std::wstring> user{windows_test::current_user_sid()};
    EXPECT_EQ(granted_to(folder), user);
    EXPECT_EQ(granted_to(folder / L"velmora.log"), user);
}

TEST_F(WindowsDiagnosticLogTest, TheFileIsTurnedOverAtOneMebibyteAndThePreviousOneKept) {
    install(scratch_.path());
    const fs::path log = scratch_.path() / L"velmora.log";
    const fs::path previous = scratch_.path() / L"velmora.log.1";
    std::ofstream(previous, std::ios::binary) << "older\n";
    // 1000 bytes a record: 24 of time stamp, a space, the line, a line end.
    const std::string line = "[webview] " + std::string(1000 - 26 - 10, 'x');
    for (int i = 0; i < 1048; ++i) write_diagnostic_line(line);
    EXPECT_EQ(fs::file_size(log), 1048u * 1000u);
    EXPECT_EQ(read_file(previous), "older\n");
    write_diagnostic_line(line);
    EXPECT_EQ(fs::file_size(previous), 1048u * 1000u);
    EXPECT_EQ(fs::file_size(log), 1000u);

    // A viewer holding the file open, as an administrator's may, does not
    // keep it from being turned over.
    for (int i = 0; i < 1047; ++i) write_diagnostic_line(line);
    std::ifstream viewer(log, std::ios::binary);
    ASSERT_TRUE(viewer);
    write_diagnostic_line("[updater] the first line of the next file");
    write_diagnostic_line(line);
    EXPECT_EQ(fs::file_size(previous), 1048u * 1000u + 25u + 42u);
    EXPECT_EQ(fs::file_size(log), 1000u);
    EXPECT_EQ(granted_to(log), std::set<std::wstring>{windows_test::current_user_sid()});
}

TEST_F(WindowsDiagnosticLogTest, ALogThatCannotBeWrittenIsSkippedSilently) {
    std::ofstream(scratch_.path() / L"blocked", std::ios::binary) << "not a folder";
    install(scratch_.path() / L"blocked");
    write_diagnostic_line("[updater] check failed: offline");
    EXPECT_EQ(stderr_.text(), "[updater] check failed: offline\n");
    EXPECT_EQ(read_file(scratch_.path() / L"blocked"), "not a folder");
}

// The shell's own place for it.
TEST_F(WindowsDiagnosticLogTest, ItIsKeptInTheLocalApplicationDataFolder) {
    auto file = PrivateLogFile::for_identifier(KnownFolders(), "com.corvantis.velmora");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), *KnownFolders().local_app_data() / L"com.corvantis.velmora" / L"logs" / L"velmora.log");
}

} // namespace
} // namespace velmora::windows_platform
