// Update packages with their real parts: signatures made by the minisign
// tool, ZIP archives written by libzip, downloads from a loopback HTTPS
// server, and a Debian package installed by the real apt and dpkg (behind a
// stand-in of pkexec that only runs its arguments, since the tests run as
// root).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/process_runner.hpp"
#include "platform/linux/random.hpp"
#include "support/files.hpp"
#include "support/base64.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/package_download.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_install.hpp"
#include "updater/zip_extract.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::base64;
using updater::UpdateClient;
using updater::UpdateOffer;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

int run(const std::string& command) { return std::system(command.c_str()); }

class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/velmora-package-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A key pair made by the minisign tool, and signatures it makes.
class Signer {
public:
    explicit Signer(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
        EXPECT_EQ(run("minisign -G -W -p " + pub().string() + " -s " + sec().string() + " >/dev/null 2>&1"), 0);
    }
    fs::path pub() const { return dir_ / (name_ + ".pub"); }
    fs::path sec() const { return dir_ / (name_ + ".key"); }
    // The `pubkey` setting: base64 of the public-key file.
    std::string pubkey() const { return base64(read_file(pub())); }
    // The signature file's text for `bytes`.
    std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
        const auto file = dir_ / "to-sign";
        write_file(file, bytes);
        fs::remove(dir_ / "to-sign.minisig");
        EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec().string() + " -t '" +
                      trusted_comment + "' -m " + file.string() + " >/dev/null 2>&1"),
                  0);
        return read_file(dir_ / "to-sign.minisig");
    }

private:
    fs::path dir_;
    std::string name_;
};

class MemoryFolders final : public Folders {
public:
    explicit MemoryFolders(fs::path temp) : temp_(std::move(temp)) {}
    std::optional<fs::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<fs::path> local_app_data() const override { return std::nullopt; }
    Result<fs::path> temp_dir() const override { return temp_; }
    Result<fs::path> executable_path() const override { return fail("not here"); }

private:
    fs::path temp_;
};

class RecordingLauncher final : public Launcher {
public:
    LaunchResult answer = 42;
    std::vector<std::pair<fs::path, std::string>> started;
    std::vector<std::string> files_at_start;  // the installer folder's content at the start
    LaunchResult start(const fs::path& program, std::string_view parameters) override {
        started.emplace_back(program, std::string(parameters));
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
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    // libzip reads the contents when the archive is closed.
    std::vector<std::unique_ptr<std::string>> contents;
    for (const auto& [name, content] : entries) {
        auto* data = contents.emplace_back(std::make_unique<std::string>(
                                               content.starts_with("->") ? content.substr(2) : content))
                         .get();
        zip_source_t* src = zip_source_buffer(z, data->data(), data->size(), 0);
        zip_int64_t index = name.ends_with('/') ? zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW)
                                                : zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
        if (name.ends_with('/')) zip_source_free(src);
        EXPECT_GE(index, 0) << name;
        if (content.starts_with("->"))
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
    }
    EXPECT_EQ(zip_close(z), 0);
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

class UpdatePackageTest : public ::testing::Test {
protected:
    UpdatePackageTest() : signer_(keys_.path(), "release"), other_(keys_.path(), "other") {
        fs::create_directories(temp_.path() / "tmp");
    }

    updater::Settings settings(bool require_signed_version = false) const {
        updater::Settings s;
        s.endpoints = {"https://u.test/"};
        s.pubkey = signer_.pubkey();
        s.require_signed_version = require_signed_version;
        return s;
    }
    UpdateClient client(const updater::Settings& s, std::vector<std::string> arguments = {}) const {
        auto c = UpdateClient::create(s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", std::move(arguments),
                                      updater::BuildMark::of("linux", "x86_64", "deb"));
        EXPECT_TRUE(c);
        return *c;
    }
    UpdateOffer offer(const std::string& signature_file, const std::string& version = "1.4.0",
                      const std::string& url = "https://u.test/p") const {
        UpdateOffer o;
        o.version = version;
        o.current_version = "0.1.2";
        o.download_url = url;
        o.signature = base64(signature_file);
        return o;
    }
    fs::path tmp() const { return temp_.path() / "tmp"; }
    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    Scratch keys_;
    Scratch temp_;
    Signer signer_;
    Signer other_;
};

TEST_F(UpdatePackageTest, VerifiesBothSignatureFormsAndTheSignedVersion) {
    const std::string package = "MZ the installer bytes";
    struct Case {
        const char* name;
        std::string signature;
        std::string announced;
        bool require_version;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"prehashed, version named", signer_.sign(package, "timestamp:1\tversion:1.4.0"), "1.4.0", true, ""},
        {"legacy", signer_.sign(package, "version:1.4.0", true), "1.4.0", true, ""},
        {"leading v in the comment", signer_.sign(package, "file:x\tversion:v1.4.0"), "1.4.0", false, ""},
        {"no version field", signer_.sign(package, "timestamp:1\tfile:x"), "1.4.0", false, ""},
        {"no version field, required", signer_.sign(package, "timestamp:1"), "1.4.0", true,
         "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
         "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
        {"signed for another version", signer_.sign(package, "version:1.3.9"), "1.4.0", false,
         "The update was signed for version 1.3.9 but the update endpoint announced version 1.4.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"build metadata counts", signer_.sign(package, "version:1.4.0+b.2"), "1.4.0+b.1", false,
         "The update was signed for version 1.4.0+b.2 but"},
        {"not a version: byte for byte", signer_.sign(package, "version:nightly"), "nightly", false, ""},
        {"another key", other_.sign(package, "version:1.4.0"), "1.4.0", false, "the package was signed with key "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ok = updater::verify_package(settings(c.require_version), offer(c.signature, c.announced),
                                          bytes_of(package));
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << ok.error().message;
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error().message.rfind(c.error, 0), 0u) << ok.error().message;
        }
    }
}

TEST_F(UpdatePackageTest, HostileInputsEndWithOneErrorNothingRunAndNothingLeft) {
    const std::string exe = "MZ installer";
    const std::string good = signer_.sign(exe, "timestamp:1\tversion:1.4.0");
    auto edited_comment = good;
    edited_comment.replace(edited_comment.find("timestamp:1"), 11, "timestamp:2");
    auto lines = [&](const std::string& sig, int keep) {
        std::string out;
        std::istringstream in(sig);
        std::string line;
        for (int i = 0; i < keep && std::getline(in, line); ++i) out += line + "\n";
        return out;
    };
    auto signed_zip = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        auto zip = make_zip(entries);
        return std::pair{zip, signer_.sign(zip, "version:1.4.0")};
    };
    auto tampered = exe;
    tampered[3] ^= 1;
    struct Case {
        const char* name;
        std::string package;
        std::string signature;  // the file's text; "!" + text: the offer's field as given
        std::string error;
    };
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
        MemoryFolders folders(tmp());
        linux_platform::PosixPrivateFiles files;
        linux_platform::KernelRandom random;
        RecordingLauncher launcher;
        int cleanups = 0, exits = 0;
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
        if (c.signature.starts_with("!")) o.signature = c.signature.substr(1);
        auto ok = updater::install_on_windows(client(settings()), o, bytes_of(c.package), ports);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().message.rfind(c.error, 0), 0u) << ok.error().message;
        EXPECT_TRUE(launcher.started.empty());
        EXPECT_EQ(cleanups + exits, 0);
        EXPECT_TRUE(tmp_is_empty());
        EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
    }
}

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
    const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi";
    const std::string zip_msi = make_zip({{"docs/", ""}, {"setup.msi", msi}, {"readme.txt", "r"}});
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
        EXPECT_EQ(order, (std::vector<std::string>{"clean-up", "exit"}));
        ASSERT_EQ(launcher.started.size(), 1u);
        // One folder "Velmora-1.4.0-updater-XXXXXX", kept for the installer.
        std::vector<fs::path> dirs{fs::directory_iterator(tmp()), fs::directory_iterator()};
        ASSERT_EQ(dirs.size(), 1u);
        const std::string dir_name = dirs[0].filename().string();
        EXPECT_EQ(dir_name.rfind("Velmora-1.4.0-updater-", 0), 0u) << dir_name;
        EXPECT_EQ(dir_name.size(), std::string("Velmora-1.4.0-updater-").size() + 6);
        EXPECT_EQ(dir_name.find_first_not_of("Velmora-1.4.0-updater-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos);
        const fs::path installer = dirs[0] / c.file_suffix;
        std::string want = c.parameters;
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, installer.string());
        EXPECT_EQ(launcher.started[0].second, want);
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
        fs::remove_all(dirs[0]);
    }

    // The Windows shell refuses: the folder goes again, the error names why.
    RecordingLauncher refusing;
    refusing.answer = 2;
    int exits = 0;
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
    auto too_long = updater::install_on_windows(client(settings_, {"--autostart", std::string(1000, 'x')}),
                                                offer(signer_.sign(exe, "version:1.4.0")), bytes_of(exe), long_line);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "the shell's arguments make the installer's command line longer than it reads");
    EXPECT_TRUE(unused.started.empty());
    EXPECT_EQ(cleanups + exits, 0);
    EXPECT_TRUE(tmp_is_empty());
}

TEST(ZipExtract, RefusesArchivesThatExpandBeyondTheLimits) {
    Scratch dir;
    const std::string zeros(8 << 20, '\0');
    const std::string bomb = make_zip({{"a.bin", zeros}, {"b.bin", zeros}});
    EXPECT_LT(bomb.size(), 100'000u);  // the ratio is what makes it a bomb
    auto refused = updater::extract_zip(bytes_of(bomb), dir.path(), {10 << 20, 100});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the update archive is refused: it expands to more than 10485760 bytes");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    auto many = updater::extract_zip(bytes_of(make_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}})), dir.path(), {1000, 2});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "the update archive has more than 2 entries");

    auto truncated = bomb.substr(0, bomb.size() / 2);
    auto broken = updater::extract_zip(bytes_of(truncated), dir.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("the update archive cannot be read: ", 0), 0u) << broken.error().message;

    ASSERT_TRUE(updater::extract_zip(bytes_of(make_zip({{"sub/x.txt", "x"}, {"y.exe", "MZ"}})), dir.path()));
    EXPECT_EQ(read_file(dir.path() / "sub" / "x.txt"), "x");
    EXPECT_EQ(read_file(dir.path() / "y.exe"), "MZ");
}

TEST_F(UpdatePackageTest, DownloadsVerifiesAndRefusesWhatItMust) {
    testing_support::TestCa ca;
    const std::string package = "MZ downloaded installer";
    write_file(temp_.path() / "p.exe", package);
    testing_support::UpdateServer server(temp_.path(), {{47521, ca.server_cert(), ca.server_key()}, {47522, {}, {}}});
    linux_platform::CurlHttpClient http(ca.ca_cert());
    const std::string sig = signer_.sign(package, "version:1.4.0");
    const auto c = client(settings());

    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> progress;
    bool finished = false;
    linux_platform::MappedBulkMemory memory;
    auto got = updater::download_package(
        c, offer(sig, "1.4.0", "https://127.0.0.1:47521/files/p.exe"), http, memory,
        [&](std::size_t n, std::optional<std::uint64_t> total) { progress.emplace_back(n, total); },
        [&] { finished = true; });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(Bytes(got->bytes().begin(), got->bytes().end()), bytes_of(package));
    EXPECT_TRUE(finished);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0].second, package.size());
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(requests.back()["headers"]["User-Agent"], "velmora-desktop/0.1.2");

    const std::pair<std::string, std::string> failures[] = {
        {"https://127.0.0.1:47521/status/404", "`Download request failed with status: 404 Not Found`"},
        {"https://127.0.0.1:47521/status/503", "`Download request failed with status: 503 Service Unavailable`"},
        {"https://127.0.0.1:47521/endless", "the update package is larger than 4194304 bytes, the most the shell "
                                            "downloads"},
        {"http://127.0.0.1:47522/files/p.exe",
         "error sending request for url (http://127.0.0.1:47522/files/p.exe): the address does not use https"},
        {"https://127.0.0.1:47521/files/to-sign", "the package does not match its signature"},
    };
    write_file(temp_.path() / "to-sign", "MZ another file");
    for (const auto& [url, error] : failures) {
        auto r = updater::download_package(c, offer(sig, "1.4.0", url), http, memory, {}, {}, 4 << 20);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message, error);
    }
}

// The Linux bulk memory, counting how much of it is committed at most.
class CountingMemory final : public BulkMemory {
public:
    Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) override {
        reserved.push_back(capacity);
        auto region = real_.reserve(capacity);
        if (!region) return region;
        return std::make_unique<Region>(*this, std::move(*region));
    }
    std::vector<std::size_t> reserved;
    std::size_t most_committed = 0;
    int live = 0;

private:
    class Region final : public BulkRegion {
    public:
        Region(CountingMemory& owner, std::unique_ptr<BulkRegion> real) : owner_(owner), real_(std::move(real)) {
            ++owner_.live;
        }
        ~Region() override { --owner_.live; }
        std::uint8_t* data() override { return real_->data(); }
        const std::uint8_t* data() const override { return real_->data(); }
        std::size_t capacity() const override { return real_->capacity(); }
        std::size_t committed() const override { return real_->committed(); }
        Status commit(std::size_t bytes) override {
            auto ok = real_->commit(bytes);
            owner_.most_committed = std::max(owner_.most_committed, real_->committed());
            return ok;
        }

    private:
        CountingMemory& owner_;
        std::unique_ptr<BulkRegion> real_;
    };
    linux_platform::MappedBulkMemory real_;
};

// Fault pinned: a server that announces far more than it sends must not make
// the shell commit the whole announced size on its word.
TEST_F(UpdatePackageTest, AnAnnouncedSizeThatIsNotSentCommitsOneStepAndFailsWithTheTransportsError) {
    testing_support::TestCa ca;
    const std::string package = "MZ downloaded installer";
    write_file(temp_.path() / "p.exe", package);
    testing_support::UpdateServer server(temp_.path(), {{47521, ca.server_cert(), ca.server_key()}});
    linux_platform::CurlHttpClient http(ca.ca_cert());
    const std::size_t announced = 900u << 20;  // under the 1 GiB cap
    const std::string url = "https://127.0.0.1:47521/announce/" + std::to_string(announced) + "/p.exe";

    CountingMemory memory;
    auto got = updater::download_package(client(settings()), offer(signer_.sign(package, "version:1.4.0"), "1.4.0", url),
                                         http, memory);
    ASSERT_FALSE(got);
    const std::string cut_short =
        "error reading response body for url (" + url + "): the connection closed before the whole body arrived";
    EXPECT_EQ(got.error().message.substr(0, cut_short.size()), cut_short) << got.error().message;
    EXPECT_EQ(memory.reserved, std::vector<std::size_t>{announced});
    EXPECT_GT(memory.most_committed, 0u);
    EXPECT_LE(memory.most_committed, updater::kCommitAhead);
    EXPECT_EQ(memory.live, 0) << "nothing is left behind";
}

// The output of `command` run by the shell, trailing line breaks removed.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string dpkg_status(const std::string& package) {
    return output_of("dpkg-query -W -f='${Status}' " + package + " 2>/dev/null");
}

// apt itself installs the package and what it depends on; the stand-in pkexec
// only runs it (passing the environment on, so apt reads the test's own
// package source through APT_CONFIG).
// Fault pinned: `dpkg -i` cannot bring a dependency the new version adds; it
// failed and left the package unpacked but not configured.
TEST_F(UpdatePackageTest, DebianPackageIsInstalledWithItsDependenciesByAptAndTheFolderRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    const fs::path bin = temp_.path() / "bin";
    fs::create_directories(bin);
    write_file(bin / "pkexec", "#!/bin/sh\nexec \"$@\"\n");
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    const std::string old_path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const std::string purge =
        "dpkg --purge velmora-update-probe velmora-update-probe-dep velmora-update-probe-broken >/dev/null 2>&1";
    run(purge);  // what a run that broke off may have left

    auto build_deb = [&](const std::string& name, const std::string& extra_control, const fs::path& out_dir) {
        const fs::path root = temp_.path() / ("pkg-" + name);
        fs::create_directories(root / "DEBIAN");
        fs::create_directories(root / "usr/share/doc" / name);
        write_file(root / "DEBIAN/control", "Package: " + name +
                                                "\nVersion: 1.4.0\nArchitecture: all\nMaintainer: Velmora tests "
                                                "<tests@velmora.example>\nDescription: update test package\n" +
                                                extra_control);
        write_file(root / "usr/share/doc" / name / "marker", "installed by the update test\n");
        const fs::path deb = out_dir / (name + ".deb");
        EXPECT_EQ(run("dpkg-deb --root-owner-group --build " + root.string() + " " + deb.string() + " >/dev/null"), 0);
        return read_file(deb);
    };

    // A package source of the test's own, read through APT_CONFIG in place of
    // the system's: a flat file repository holding the dependency that the new
    // version needs and that nothing has installed.
    const fs::path repo = temp_.path() / "repo";
    const fs::path apt = temp_.path() / "apt";
    for (const fs::path& d :
         {repo, apt / "sources.list.d", apt / "state/lists/partial", apt / "cache/archives/partial"})
        fs::create_directories(d);
    build_deb("velmora-update-probe-dep", "", repo);
    ASSERT_EQ(run("cd " + repo.string() + " && dpkg-scanpackages --multiversion . >Packages 2>/dev/null"), 0);
    write_file(apt / "sources.list", "deb [trusted=yes] file:" + repo.string() + " ./\n");
    write_file(apt / "apt.conf", "Dir::Etc::SourceList \"" + (apt / "sources.list").string() +
                                     "\";\nDir::Etc::SourceParts \"" + (apt / "sources.list.d").string() +
                                     "\";\nDir::State \"" + (apt / "state").string() +
                                     "\";\nDir::State::status \"/var/lib/dpkg/status\";\nDir::Cache \"" +
                                     (apt / "cache").string() + "\";\nAPT::Sandbox::User \"root\";\n");
    setenv("APT_CONFIG", (apt / "apt.conf").c_str(), 1);
    ASSERT_EQ(run("apt-get -qq update >/dev/null 2>&1"), 0);
    ASSERT_NE(dpkg_status("velmora-update-probe-dep"), "install ok installed");

    const std::string good = build_deb("velmora-update-probe", "Depends: velmora-update-probe-dep\n", temp_.path());
    const std::string broken =
        build_deb("velmora-update-probe-broken", "Depends: velmora-no-such-package\n", temp_.path());

    MemoryFolders folders(tmp());
    linux_platform::KernelRandom random;
    linux_platform::SpawnProcessRunner runner;
    linux_platform::PosixPrivateFiles files;
    updater::DebInstallPorts ports{folders, random, runner, files};
    const auto c = client(settings());

    auto installed = updater::install_deb(c, offer(signer_.sign(good, "version:1.4.0")), bytes_of(good), ports);
    EXPECT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(dpkg_status("velmora-update-probe"), "install ok installed");
    EXPECT_EQ(dpkg_status("velmora-update-probe-dep"), "install ok installed");
    EXPECT_EQ(read_file("/usr/share/doc/velmora-update-probe/marker"), "installed by the update test\n");
    EXPECT_TRUE(tmp_is_empty());

    // A dependency no source has: apt's own error line, and nothing of the
    // package is left on the system.
    auto failed = updater::install_deb(c, offer(signer_.sign(broken, "version:1.4.0")), bytes_of(broken), ports);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind(
                  "the update package could not be installed (pkexec apt-get install exited with 100): E: ", 0),
              0u)
        << failed.error().message;
    EXPECT_EQ(failed.error().message.find('\n'), std::string::npos) << failed.error().message;
    EXPECT_EQ(dpkg_status("velmora-update-probe-broken").find("install"), std::string::npos)
        << dpkg_status("velmora-update-probe-broken");
    EXPECT_TRUE(tmp_is_empty());

    // Not a Debian package: nothing is run.
    auto exe = updater::install_deb(c, offer(signer_.sign("MZ", "version:1.4.0")), bytes_of("MZ"), ports);
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().message, "invalid updater binary format");

    run(purge);
    unsetenv("APT_CONFIG");
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(fs::exists("/usr/share/doc/velmora-update-probe/marker"));
}

} // namespace
} // namespace velmora
