// The Linux diagnostic log on a real file system, fed the way the shell
// feeds it (every diagnostic line through the line sink): the folder 0700
// and the file 0600 whatever the umask, turned over at 1 MiB with the
// previous file kept, addresses cut to their origin, and a log that cannot
// be written skipped without a word.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/diagnostic_log.hpp"
#include "core/diagnostics.hpp"
#include "platform/linux/diagnostic_log.hpp"
#include "support/files.hpp"

namespace velmora::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

mode_t mode_of(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DiagnosticLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-log-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir_ = name;
        saved_umask_ = umask(0);
    }
    void TearDown() override {
        set_line_sink({});
        umask(saved_umask_);
        fs::remove_all(dir_);
    }

    // As the shell installs it.
    void install(const fs::path& folder) {
        set_line_sink([log = std::make_shared<DiagnosticLog>(std::make_unique<PrivateLogFile>(folder))](
                          std::string_view line) { log->write(line); });
    }

    fs::path dir_;
    mode_t saved_umask_ = 0;
};

TEST_F(DiagnosticLogFileTest, LinesGoToAFileOfTheUsersWithTheirTimeAndWithoutPageAddresses) {
    // Missing folders above it are made too, each the user's alone.
    const fs::path folder = dir_ / "state" / "com.corvantis.velmora";
    install(folder);
    write_diagnostic_line("[links] could not open https in the browser: Failed to open "
                          "“https://clinic.example/patients/4711/results?name=Jane%20Doe”: no handler");
    write_diagnostic_line("[updater] updates are turned off by the administrator");

    const fs::path log = folder / "velmora.log";
    EXPECT_EQ(mode_of(dir_ / "state"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(log), 0600u);
    const std::string text = read_file(log);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[links\\] could not open https in the "
                         "browser: Failed to open “https://clinic\\.example”: no handler\n"
                         "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[updater\\] updates are turned off by "
                         "the administrator\n")))
        << text;
    EXPECT_EQ(text.find("4711"), std::string::npos);
    EXPECT_EQ(text.find("Jane"), std::string::npos);
}

TEST_F(DiagnosticLogFileTest, TheFileIsTurnedOverAtOneMebibyteAndThePreviousOneKept) {
    install(dir_);
    const fs::path log = dir_ / "velmora.log";
    const fs::path previous = dir_ / "velmora.log.1";
    // An older previous file is replaced.
    std::ofstream(previous) << "older\n";
    // 1000 bytes a record: 24 of time stamp, a space, the line, a line end.
    const std::string line = "[webview] " + std::string(1000 - 26 - 10, 'x');
    testing::internal::CaptureStderr();  // a mebibyte of it
    for (int i = 0; i < 1048; ++i) write_diagnostic_line(line);
    EXPECT_EQ(fs::file_size(log), 1048u * 1000u);
    EXPECT_EQ(read_file(previous), "older\n");

    // A short line still fits; the next whole record would not.
    write_diagnostic_line("[updater] the last line of the file");
    write_diagnostic_line(line);
    EXPECT_EQ(fs::file_size(previous), 1048u * 1000u + 25u + 36u);
    EXPECT_NE(read_file(previous).find("[updater] the last line of the file\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(log), 1000u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_LE(fs::file_size(previous), DiagnosticLog::kMaxFileBytes);
}

TEST_F(DiagnosticLogFileTest, ALogThatCannotBeWrittenIsSkippedSilently) {
    // A file where the folder should be.
    std::ofstream(dir_ / "blocked") << "not a folder";
    install(dir_ / "blocked");
    testing::internal::CaptureStderr();
    write_diagnostic_line("[updater] check failed: offline");
    // The line itself still goes to standard error, and nothing else does.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[updater] check failed: offline\n");
    EXPECT_EQ(read_file(dir_ / "blocked"), "not a folder");

    // A link in the log's place is never written through.
    fs::create_directory(dir_ / "logs");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "logs" / "velmora.log");
    install(dir_ / "logs");
    write_diagnostic_line("[updater] check failed: offline");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

} // namespace
} // namespace velmora::linux_platform
