// Folders and Random on a real Windows (Wine) user profile.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/folders.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;

// Compares the folders KnownFolders reports with the running user's environment and the file
// system, and checks SystemRandom by properties its output must have, since the bytes themselves
// cannot be predicted. environment_path supplies the expected folders and gives an empty path for
// a variable that is unset or empty.
fs::path environment_path(const wchar_t* name) {
    // A variable holds at most 32,767 characters, so with the closing NUL any value fits and n is
    // never the size of a larger buffer needed.
    wchar_t buffer[32768] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n == 0 ? fs::path() : fs::path(buffer);
}

TEST(KnownFoldersTest, AppDataFoldersAreTheProfilesOwnExistingFolders) {
    KnownFolders folders;
    auto roaming = folders.roaming_app_data();
    auto local = folders.local_app_data();
    ASSERT_TRUE(roaming && local);
    // The profile's environment names the same folders the shell API does.
    EXPECT_EQ(fs::path(*roaming), environment_path(L"APPDATA"));
    EXPECT_EQ(fs::path(*local), environment_path(L"LOCALAPPDATA"));
    EXPECT_NE(*roaming, *local);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_TRUE(fs::is_directory(*roaming));
    EXPECT_TRUE(fs::is_directory(*local));
    // Both inside the user's profile.
    const fs::path profile = environment_path(L"USERPROFILE");
    // An empty profile would be a prefix of every path and make the two checks below pass for
    // nothing.
    ASSERT_FALSE(profile.empty());
    // Searching backwards from position 0 can match only at the start: 0 means the path begins
    // with the profile, npos that it does not.
    EXPECT_EQ(roaming->native().rfind(profile.native(), 0), 0u) << to_utf8(roaming->native());
    EXPECT_EQ(local->native().rfind(profile.native(), 0), 0u) << to_utf8(local->native());
}

TEST(KnownFoldersTest, TempDirIsAWritableFolderWithoutTrailingSeparator) {
    auto temp = KnownFolders().temp_dir();
    ASSERT_TRUE(temp) << temp.error().message;
    const std::wstring& text = temp->native();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\\');
    EXPECT_TRUE(fs::is_directory(*temp));
    // Joining a name gives a path the file system takes.
    const fs::path probe = *temp / ("velmora-probe-" + windows_test::unique_name("t"));
    { std::ofstream(probe) << "1"; }
    EXPECT_TRUE(fs::exists(probe));
    // The stream above was a temporary, closed at the end of its statement; Windows would normally
    // refuse to delete a file still open.
    fs::remove(probe);
}

TEST(KnownFoldersTest, ExecutablePathIsThisTestProgram) {
    auto exe = KnownFolders().executable_path();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    // Tied to the name the test program is built under; renaming it means changing this line.
    EXPECT_EQ(exe->filename(), fs::path(L"velmora_windows_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(SystemRandomTest, FillsWithBytesThatDifferBetweenCalls) {
    SystemRandom random;
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(random.fill(first));
    ASSERT_TRUE(random.fill(second));
    // 2^-256 chance of a false alarm.
    EXPECT_NE(first, second);
    // Two different arrays could still include one left at its initial zeros; this rules that out
    // for the first.
    EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
}

TEST(SystemRandomTest, EmptyRequestSucceedsAndLargeOneIsFilledToTheEnd) {
    SystemRandom random;
    // Zero bytes asked for is a success, not an error.
    EXPECT_TRUE(random.fill({}));
    // 1,048,576 bytes, zeroed first so that an unwritten tail can be seen.
    std::vector<std::uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(random.fill(large));
    // The last 64 bytes all zero would mean the tail was never written.
    EXPECT_TRUE(std::any_of(large.end() - 64, large.end(), [](std::uint8_t b) { return b != 0; }));
}

} // namespace
} // namespace velmora::windows_platform
