// The Linux private files on a real file system: made the user's alone at
// their creation, whatever the umask lets through, and never made over
// something that is already there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/private_files.hpp"
#include "support/files.hpp"

namespace velmora::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velmora-private-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir_ = name;
        // Nothing taken away: whatever is private is so by its own mode.
        saved_umask_ = umask(0);
    }
    void TearDown() override {
        umask(saved_umask_);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    mode_t saved_umask_ = 0;
    PosixPrivateFiles files_;
    const std::vector<std::uint8_t> bytes_{'M', 'Z', 0, 1, 2};
};

TEST_F(PrivateFilesTest, AFolderAndAFileAreTheUsersAloneFromTheStart) {
    const fs::path folder = dir_ / "installer";
    ASSERT_EQ(files_.create_folder(folder), true);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    const fs::path file = folder / "setup.deb";
    ASSERT_TRUE(files_.write_new_file(file, bytes_));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(file), std::string(bytes_.begin(), bytes_.end()));
}

TEST_F(PrivateFilesTest, NothingIsMadeOverWhatIsThere) {
    // A folder of the name: reported, left as it was.
    const fs::path folder = dir_ / "taken";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    EXPECT_EQ(files_.create_folder(folder), false);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::all);

    // A file, and a link to a file elsewhere: refused, neither touched.
    const fs::path planted = dir_ / "planted";
    std::ofstream(planted) << "planted";
    const fs::path target = dir_ / "elsewhere";
    std::ofstream(target) << "elsewhere";
    const fs::path link = dir_ / "link";
    fs::create_symlink(target, link);
    const fs::path dangling = dir_ / "dangling";
    fs::create_symlink(dir_ / "nothing-here", dangling);
    for (const fs::path& taken : {planted, link, dangling}) {
        SCOPED_TRACE(taken.string());
        auto written = files_.write_new_file(taken, bytes_);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "File exists");
    }
    EXPECT_EQ(read_file(planted), "planted");
    EXPECT_EQ(read_file(target), "elsewhere");
    EXPECT_FALSE(fs::exists(dir_ / "nothing-here"));

    // No folder to write in: the system's words, nothing left behind.
    auto missing = files_.write_new_file(dir_ / "no-folder" / "setup.deb", bytes_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

} // namespace
} // namespace velmora::linux_platform
