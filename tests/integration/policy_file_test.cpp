// The Linux policy file on a real file system: read only when it is a
// regular file of root's that no one else may write; anything else is
// ignored with one line, and no file is no policy.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/policy_file.hpp"

namespace velmora::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPolicy = R"({"UpdatesEnabled": false, "Autostart": true})";

class PolicyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a file of root's needs root";
        char name[] = "/tmp/velmora-policy-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir_ = name;
        path_ = dir_ / "policy.json";
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void write(const fs::path& path, const std::string& text, mode_t mode) {
        std::ofstream(path) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(PolicyFileTest, OnlyAFileOfRootsThatNoOneElseMayWriteIsRead) {
    const std::string unsafe = "[policy] " + path_.string() +
                               " is ignored: it must belong to root and be writable by root alone";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool applied;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no file", [] {}, false, {}},
        {"root's, 0644", [&] { write(path_, kPolicy, 0644); }, true, {}},
        {"root's, 0600", [&] { write(path_, kPolicy, 0600); }, true, {}},
        {"root's, through a link to it", [&] {
             write(dir_ / "real.json", kPolicy, 0644);
             fs::create_symlink(dir_ / "real.json", path_);
         }, true, {}},
        {"writable by everyone", [&] { write(path_, kPolicy, 0666); }, false, {unsafe}},
        {"writable by its group", [&] { write(path_, kPolicy, 0664); }, false, {unsafe}},
        {"another user's", [&] {
             write(path_, kPolicy, 0644);
             ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
         }, false, {unsafe}},
        {"a link to another user's file", [&] {
             write(dir_ / "theirs.json", kPolicy, 0644);
             ASSERT_EQ(::chown((dir_ / "theirs.json").c_str(), 65534, 0), 0);
             fs::create_symlink(dir_ / "theirs.json", path_);
         }, false, {unsafe}},
        {"a folder", [&] { fs::create_directory(path_); }, false, {unsafe}},
        // A FIFO would block a plain open until someone writes to it.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0); }, false, {unsafe}},
        {"larger than 64 KiB", [&] {
             write(path_, "{\"UpdatesEnabled\": false" + std::string(70 * 1024, ' ') + "}", 0644);
         }, false, {"[policy] " + path_.string() + " is ignored: it is larger than 64 KiB"}},
        {"not JSON", [&] { write(path_, "UpdatesEnabled=0\n", 0644); }, false,
         {"[policy] " + path_.string() + " is ignored: it does not hold a JSON object"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.make();
        const PolicyReading reading = PolicyFile(path_).read();
        EXPECT_EQ(reading.lines, c.lines);
        EXPECT_EQ(reading.values.updates_enabled, c.applied ? std::optional<bool>(false) : std::nullopt);
        EXPECT_EQ(reading.values.autostart, c.applied ? std::optional<bool>(true) : std::nullopt);
    }
}

// A file the shell cannot open for another reason than its absence says so.
TEST_F(PolicyFileTest, AnUnreadablePlaceIsNamedAndChangesNothing) {
    write(dir_ / "file", "x", 0644);
    // A path through a regular file: ENOTDIR, the same as no file.
    EXPECT_TRUE(PolicyFile(dir_ / "file" / "policy.json").read().lines.empty());
    // A link that leads to itself.
    fs::create_symlink(path_, path_);
    const PolicyReading reading = PolicyFile(path_).read();
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(reading.lines[0], "[policy] " + path_.string() + " could not be read: " + std::strerror(ELOOP));
    EXPECT_FALSE(reading.values.updates_enabled);
}

} // namespace
} // namespace velmora::linux_platform
