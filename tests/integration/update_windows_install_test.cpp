// The Windows update installation on this system's files: signatures made
// by the minisign tool, ZIP archives written by libzip, the real private
// files and random source, and a launcher that records what it was asked to
// start (the Windows tier starts real installers: tests/windows/).
#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <sstream>

#include "platform/launcher.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/random.hpp"
#include "update_packages.hpp"
#include "updater/windows_install.hpp"
#include "updater/zip_extract.hpp"

namespace velmora::package_tests {
namespace {

// Stands in for the system's program start: it keeps each request and hands back a preset answer,
// so a test can check what would have run without running it.
class RecordingLauncher final : public Launcher {
public:
    // The installations below succeed with 42, while 2 is taken as a refusal whose number is
    // turned into the error text.
    LaunchResult answer = 42;
    std::vector<std::pair<fs::path, std::string>> started;
    std::vector<std::string> files_at_start;  // the installer folder's content at the start
    LaunchResult start(const fs::path& program, std::string_view parameters) override {
        started.emplace_back(program, std::string(parameters));
        // Reads the program while the call is still running, before a test removes its folder. A
        // path such as C:\Windows\System32\msiexec.exe names no file on this system, so this list
        // can be shorter than started.
        if (fs::exists(program)) files_at_start.push_back(read_file(program));
        return answer;
    }
};

// A ZIP archive written by libzip: each entry a name and its content; a
// content of "->target" makes a symbolic link to target.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its reference to the source. This extra one keeps the buffer
    // alive so that the finished bytes can be read back; the last zip_source_free releases it.
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    // libzip reads the contents when the archive is closed.
    std::vector<std::unique_ptr<std::string>> contents;
    for (const auto& [name, content] : entries) {
        // Each string lives on the heap by itself because libzip keeps only the pointer. In a
        // plain vector of strings, growth would move the short ones, whose characters lie inside
        // the object, and leave that pointer dangling.
        auto* data = contents.emplace_back(std::make_unique<std::string>(
                                               content.starts_with("->") ? content.substr(2) : content))
                         .get();
        zip_source_t* src = zip_source_buffer(z, data->data(), data->size(), 0);
        // A name ending in "/" becomes a folder entry, which has no content and so never uses src.
        zip_int64_t index = name.ends_with('/') ? zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW)
                                                : zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
        // zip_file_add takes over the source when it succeeds, but zip_dir_add is not given it, so
        // it has to be freed here.
        if (name.ends_with('/')) zip_source_free(src);
        EXPECT_GE(index, 0) << name;
        // Unix entries carry the file mode in the upper 16 bits of the attributes: 0120000 marks a
        // symbolic link and 0777 is its permissions. The entry's content, without the "->", is
        // then the link's target.
        if (content.starts_with("->"))
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
    }
    // The archive is written here, so contents must still be alive. After a successful close z may
    // no longer be used, only out.
    EXPECT_EQ(zip_close(z), 0);
    zip_source_open(out);
    // The position at the end gives the size for the string; the seek back to the start is needed
    // before the read.
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// Every case goes through the whole installation and must fail with its own message, so a case
// that is refused for another reason fails the test too.
TEST_F(UpdatePackageTest, HostileInputsEndWithOneErrorNothingRunAndNothingLeft) {
    const std::string exe = "MZ installer";
    const std::string good = signer_.sign(exe, "timestamp:1\tversion:1.4.0");
    auto edited_comment = good;
    // Both texts are 11 characters long, so only the trusted comment changes. The package's own
    // signature still matches, which leaves the global signature to catch the edit.
    edited_comment.replace(edited_comment.find("timestamp:1"), 11, "timestamp:2");
    // Returns the first keep lines of a signature text. A minisign signature has four, so keeping
    // 3 drops the global signature.
    auto lines = [&](const std::string& sig, int keep) {
        std::string out;
        std::istringstream in(sig);
        std::string line;
        for (int i = 0; i < keep && std::getline(in, line); ++i) out += line + "\n";
        return out;
    };
    // Signs the archive properly, so that the refusal has to come from the archive's entries and
    // not from the signature check.
    auto signed_zip = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        auto zip = make_zip(entries);
        return std::pair{zip, signer_.sign(zip, "version:1.4.0")};
    };
    auto tampered = exe;
    // Flips one bit, "i" to "h", and leaves the length and the leading "MZ" as they were, so the
    // signature is what gives the change away.
    tampered[3] ^= 1;
    struct Case {
        const char* name;
        std::string package;
        std::string signature;  // the file's text; "!" + text: the offer's field as given
        // Matched as the beginning of the message, so a case can stop before a part that varies,
        // such as the key's id.
        std::string error;
    };
    // The Debian case is signed with the trusted comment "v", which names no version, and is still
    // expected to end at the format error.
    std::vector<Case> cases = {
        {"tampered byte", tampered, good, "the package does not match its signature"},
        {"another key", exe, other_.sign(exe, "version:1.4.0"), "the package was signed with key "},
        {"trusted comment edited", exe, edited_comment,
         "the signature's trusted comment does not match its global signature"},
        {"truncated signature file", exe, lines(good, 3), "the signature is not a minisign signature file"},
        {"signature line garbled", exe, "untrusted comment: x\nRWQ!!!!\ntrusted comment: x\nAAAA\n",
         "the signature line is not valid base64"},
        {"signature not base64", exe, "!not base64 at all", "the package signature is not valid base64"},
        {"signature not text", exe, "!" + base64("\xff\xfe\xfd"), "the package signature \""},
        {"signed for another version", exe, signer_.sign(exe, "version:1.3.0"),
         "The update was signed for version 1.3.0"},
        {"unknown kind", "ELF...", signer_.sign("ELF...", "version:1.4.0"), "invalid updater binary format"},
        {"a Debian package on Windows", "!<arch>\ndebian-binary   ", signer_.sign("!<arch>\ndebian-binary   ", "v"),
         "invalid updater binary format"},
    };
    // The case without an installer pins two rules: bin/setup.exe does not count because it is in
    // a subfolder, and setup.EXE does not count because of its capital letters.
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> zips[] = {
        {"zip: ../ entry", {{"setup.exe", "MZ"}, {"../evil.exe", "MZ"}}},
        {"zip: absolute entry", {{"/tmp/evil.exe", "MZ"}}},
        {"zip: drive letter", {{"C:/evil.exe", "MZ"}}},
        {"zip: backslash", {{"..\\evil.exe", "MZ"}}},
        {"zip: symbolic link", {{"setup.exe", "->/usr/bin/sh"}}},
        {"zip: no installer at the top", {{"bin/setup.exe", "MZ"}, {"setup.EXE", "MZ"}, {"notes.txt", "x"}}},
        // A folder is no installer, whatever its name.
        {"zip: a folder named like an installer", {{"setup.exe/", ""}, {"setup.exe/readme.txt", "x"}}},
    };
    // Matched to zips by index: a new archive needs its message at the same position, or the loop
    // below pairs the wrong ones or reads past the end.
    const char* zip_errors[] = {
        "the update archive is refused: the entry \"../evil.exe\" leads out of the folder",
        "the update archive is refused: the entry \"/tmp/evil.exe\" is an absolute path",
        "the update archive is refused: the entry \"C:/evil.exe\" names a drive or stream",
        "the update archive is refused: the entry \"..\\evil.exe\" holds a backslash",
        "the update archive is refused: the entry \"setup.exe\" is a symbolic link",
        "binary for the current target not found in the archive",
        "binary for the current target not found in the archive",
    };
    for (std::size_t i = 0; i < std::size(zips); ++i) {
        auto [zip, sig] = signed_zip(zips[i].second);
        cases.push_back({zips[i].first, zip, sig, zip_errors[i]});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything from here on is made anew for each case, so no count or file carries over
        // into the next.
        MemoryFolders folders(tmp());
        linux_platform::PosixPrivateFiles files;
        linux_platform::KernelRandom random;
        RecordingLauncher launcher;
        int cleanups = 0, exits = 0;
        // Filled by position: after the four objects come the Windows folder, the text for a
        // system error code, the clean-up, the exit and the process id. The last two callbacks
        // only count, so the test process goes on.
        updater::WindowsInstallPorts ports{folders,
                                           files,
                                           random,
                                           launcher,
                                           [] { return std::optional<std::string>("C:\\Windows"); },
                                           [](int code) { return "system " + std::to_string(code); },
                                           [&] { ++cleanups; },
                                           [&] { ++exits; },
                                           4242};
        UpdateOffer o = offer(c.signature);
        // Puts the text into the field unencoded, so "!not base64 at all" arrives as "not base64
        // at all" and the decoding itself is tested.
        if (c.signature.starts_with("!")) o.signature = c.signature.substr(1);
        auto ok = updater::install_on_windows(client(settings()), o, bytes_of(c.package), ports);
        ASSERT_FALSE(ok);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(ok.error().message.rfind(c.error, 0), 0u) << ok.error().message;
        EXPECT_TRUE(launcher.started.empty());
        EXPECT_EQ(cleanups + exits, 0);
        // Also covers archives with a harmless entry before the bad one: setup.exe ahead of
        // ../evil.exe must not stay behind.
        EXPECT_TRUE(tmp_is_empty());
        // The absolute entry's target lies outside the test's folder, so the check above would not
        // see it.
        EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
    }
}

// The accepted packages come first, then two refusals. All share one temporary folder, so each
// part must leave it empty for the next.
TEST_F(UpdatePackageTest, WindowsInstallationWritesTheInstallerRunsCleanUpStartsItAndExits) {
    MemoryFolders folders(tmp());
    linux_platform::PosixPrivateFiles files;
    linux_platform::KernelRandom random;
    const auto settings_ = settings();
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> arguments;
        std::string file_suffix;  // the installer's name in the folder
        std::string parameters;   // "{}" stands for the installer's path
        bool msi;
    };
    const std::string exe = "MZ not really an installer";
    // Only the bytes and their signature tell the installation what kind of package it has. The
    // space after \xE1 also ends the hex escape.
    const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi";
    // The installer is found between a folder and a text file, and keeps its name from the archive
    // instead of getting a "Velmora-1.4.0-installer" name.
    const std::string zip_msi = make_zip({{"docs/", ""}, {"setup.msi", msi}, {"readme.txt", "r"}});
    // Without arguments the exe line ends in a bare /ARGS, whereas the msi line keeps an empty
    // quoted LAUNCHAPPARGS.
    const Case cases[] = {
        {"exe, started by the user", exe, {}, "Velmora-1.4.0-installer.exe", "/P /UPDATE /PID=4242 /R /ARGS", false},
        {"exe, started at login", exe, {"--autostart"}, "Velmora-1.4.0-installer.exe",
         "/P /UPDATE /PID=4242 /R /ARGS --autostart", false},
        {"msi", msi, {"--autostart"}, "Velmora-1.4.0-installer.msi",
         "/i \"{}\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\"", true},
        {"zip holding an msi", zip_msi, {}, "setup.msi",
         "/i \"{}\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLauncher launcher;
        std::vector<std::string> order;
        updater::WindowsInstallPorts ports{folders,
                                           files,
                                           random,
                                           launcher,
                                           [] { return std::optional<std::string>("C:\\Windows"); },
                                           [](int code) { return "system " + std::to_string(code); },
                                           [&] { order.push_back("clean-up"); },
                                           [&] { order.push_back("exit"); },
                                           4242};
        auto ok = updater::install_on_windows(client(settings_, c.arguments),
                                              offer(signer_.sign(c.package, "version:1.4.0")), bytes_of(c.package),
                                              ports);
        ASSERT_TRUE(ok) << ok.error().message;
        // Comparing the whole list proves that both callbacks ran exactly once and in this order.
        // The start is checked through the launcher.
        EXPECT_EQ(order, (std::vector<std::string>{"clean-up", "exit"}));
        ASSERT_EQ(launcher.started.size(), 1u);
        // One folder "Velmora-1.4.0-updater-XXXXXX", kept for the installer.
        std::vector<fs::path> dirs{fs::directory_iterator(tmp()), fs::directory_iterator()};
        ASSERT_EQ(dirs.size(), 1u);
        const std::string dir_name = dirs[0].filename().string();
        EXPECT_EQ(dir_name.rfind("Velmora-1.4.0-updater-", 0), 0u) << dir_name;
        EXPECT_EQ(dir_name.size(), std::string("Velmora-1.4.0-updater-").size() + 6);
        // The argument is a set of characters, not a prefix: with the two checks above, it limits
        // the six random characters to letters, digits, "-" and ".".
        EXPECT_EQ(dir_name.find_first_not_of("Velmora-1.4.0-updater-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos);
        const fs::path installer = dirs[0] / c.file_suffix;
        std::string want = c.parameters;
        // The folder's random name is known only after the installation, so the path is filled in
        // here. The exe lines hold no "{}" and stay as they are.
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, installer.string());
        EXPECT_EQ(launcher.started[0].second, want);
        // An msi is no program, so msiexec from the reported Windows folder is started with the
        // package as a parameter; an exe is started directly.
        EXPECT_EQ(launcher.started[0].first,
                  c.msi ? fs::path("C:\\Windows\\System32\\msiexec.exe") : installer);
        EXPECT_TRUE(fs::exists(installer));
        // The user's alone, however the umask is set (the installer used to
        // be made 0666 minus the umask: readable by everyone under 022). What
        // an archive holds is reached only through the folder.
        EXPECT_EQ(fs::status(dirs[0]).permissions(), fs::perms::owner_all);
        if (c.package != zip_msi) {
            EXPECT_EQ(fs::status(installer).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
        // The next case expects exactly one folder, and the refusals at the end expect none.
        fs::remove_all(dirs[0]);
    }

    // The Windows shell refuses: the folder goes again, the error names why.
    RecordingLauncher refusing;
    refusing.answer = 2;
    int exits = 0;
    // No Windows folder is reported here. An exe does not need one, so the error must still be the
    // launcher's.
    updater::WindowsInstallPorts ports{folders,
                                       files,
                                       random,
                                       refusing,
                                       [] { return std::optional<std::string>(); },
                                       [](int code) { return "system text for " + std::to_string(code); },
                                       [] {},
                                       [&] { ++exits; },
                                       4242};
    auto failed = updater::install_on_windows(client(settings_), offer(signer_.sign(exe, "version:1.4.0")),
                                              bytes_of(exe), ports);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "system text for 2");
    EXPECT_EQ(refusing.started.size(), 1u);
    // A refused start must leave the running program open.
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(tmp_is_empty());

    // Arguments the NSIS installer could not read whole: refused before the
    // clean-up, while the shell still runs (the installer refuses such a
    // line itself, but only once the shell has ended for it).
    RecordingLauncher unused;
    int cleanups = 0;
    updater::WindowsInstallPorts long_line{folders,
                                           files,
                                           random,
                                           unused,
                                           [] { return std::optional<std::string>(); },
                                           [](int code) { return "system " + std::to_string(code); },
                                           [&] { ++cleanups; },
                                           [&] { ++exits; },
                                           4242};
    // The 1000 characters alone push the command line over the limit; package and signature are
    // valid, so nothing else can cause the refusal.
    auto too_long = updater::install_on_windows(client(settings_, {"--autostart", std::string(1000, 'x')}),
                                                offer(signer_.sign(exe, "version:1.4.0")), bytes_of(exe), long_line);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "the shell's arguments make the installer's command line longer than it reads");
    EXPECT_TRUE(unused.started.empty());
    // exits is still the counter from the refused start above, which left it at 0.
    EXPECT_EQ(cleanups + exits, 0);
    EXPECT_TRUE(tmp_is_empty());
}

TEST(ZipExtract, RefusesArchivesThatExpandBeyondTheLimits) {
    Scratch dir;
    // Each entry is 8,388,608 bytes and fits the limit of 10,485,760 alone; both together make
    // 16,777,216. The limit therefore has to count across entries.
    const std::string zeros(8 << 20, '\0');
    const std::string bomb = make_zip({{"a.bin", zeros}, {"b.bin", zeros}});
    EXPECT_LT(bomb.size(), 100'000u);  // the ratio is what makes it a bomb
    // The limits are the total of expanded bytes, then the number of entries.
    auto refused = updater::extract_zip(bytes_of(bomb), dir.path(), {10 << 20, 100});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the update archive is refused: it expands to more than 10485760 bytes");
    // The first entry fits within the limit, so whatever was written of it has to be gone again,
    // while the folder itself stays.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // Three bytes are far below 1000, so only the number of entries can be the reason.
    auto many = updater::extract_zip(bytes_of(make_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}})), dir.path(), {1000, 2});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "the update archive has more than 2 entries");

    // A ZIP archive's directory is at its end, so half the file has lost it and cannot be opened.
    auto truncated = bomb.substr(0, bomb.size() / 2);
    auto broken = updater::extract_zip(bytes_of(truncated), dir.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("the update archive cannot be read: ", 0), 0u) << broken.error().message;

    // The same folder still takes a good archive after three refusals, and "sub" is created
    // although the archive has no entry for it.
    ASSERT_TRUE(updater::extract_zip(bytes_of(make_zip({{"sub/x.txt", "x"}, {"y.exe", "MZ"}})), dir.path()));
    EXPECT_EQ(read_file(dir.path() / "sub" / "x.txt"), "x");
    EXPECT_EQ(read_file(dir.path() / "y.exe"), "MZ");
}

} // namespace
} // namespace velmora::package_tests
