// The update flow in the real shell: the shell built with the tests' signing
// key asks a loopback HTTPS update server, downloads and verifies the
// package, shows the GTK prompt, and on "Restart now" installs the Debian
// package with the real apt (behind the test shell's stand-in pkexec,
// tests/support/standin-pkexec.sh, which only runs it; the tests run as
// root) and starts again as the version it installed. The
// flow's 30 s and 6 h run in test time through the test shell's time
// divisor; the flow itself is the product's.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/base64.hpp"
#include "support/child_process.hpp"
#include "support/connect_proxy.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/text_count.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kUpdatePort = 47551;  // the update shells' endpoint
// 30 s become 8 ms, 6 h become 6 s.
constexpr const char* kTimeDivisor = "3600";
const fs::path kInstallDir = "/opt/velmora-e2e-update";
const std::string kPackage = "velmora-e2e-update";

int run(const std::string& command) { return std::system(command.c_str()); }

class UpdateFlowE2E : public ::testing::Test {
protected:
    UpdateFlowE2E() {
        char tmpl[] = "/tmp/velmora-update-e2e-XXXXXX";
        scratch_ = mkdtemp(tmpl);
        fs::create_directories(files() / "x");
        fs::remove(files() / "x");
        fs::create_directories(temp());
    }
    ~UpdateFlowE2E() override {
        fs::remove_all(scratch_);
    }

    fs::path files() const { return scratch_ / "files"; }
    fs::path temp() const { return scratch_ / "tmp"; }

    // The manifest the update server answers with: version "v1.4.0" and the
    // package file signed with the key in `key_folder`.
    void publish(const fs::path& package, const fs::path& secret_key) {
        const std::string name = package.filename().string();
        fs::copy_file(package, files() / name, fs::copy_options::overwrite_existing);
        ASSERT_EQ(run("minisign -S -s " + secret_key.string() + " -t 'version:1.4.0' -m " + (files() / name).string() +
                      " >/dev/null 2>&1"),
                  0);
        const std::string signature = base64(read_file(files() / (name + ".minisig")));
        std::ofstream(files() / "latest.json")
            << R"({"version": "v1.4.0", "notes": "Faster start", "platforms": {"linux-x86_64": {"url": "https://localhost:)"
            << kUpdatePort << "/files/" << name << R"(", "signature": ")" << signature << R"("}}})";
    }

    std::map<std::string, std::string> env() const {
        auto e = home_.env();
        e["VELMORA_TEST_TIME_DIVISOR"] = kTimeDivisor;
        e["TMPDIR"] = temp().string();
        return e;
    }

    std::unique_ptr<ChildProcess> launch(const fs::path& shell, std::vector<std::string> args,
                                         const std::map<std::string, std::string>& more_env = {}) {
        auto [program, trusted_args] = ca_.trusting(shell.string(), args);
        auto e = env();
        e.insert(more_env.begin(), more_env.end());
        return std::make_unique<ChildProcess>(program, trusted_args, e);
    }

    std::optional<unsigned long> wait_for_prompt(ChildProcess& shell, std::chrono::milliseconds within) {
        std::optional<unsigned long> found;
        pump_until(
            [&] {
                found = x_.find_window(shell.pid(), "Update ready");
                return found && x_.is_viewable(*found);
            },
            within);
        return found && x_.is_viewable(*found) ? found : std::nullopt;
    }

    std::size_t requests_for(const UpdateServer& server, const std::string& path_start) {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.value("path", "").rfind(path_start, 0) == 0) ++n;
        return n;
    }

    fs::path scratch_;
    TempHome home_;
    TestCa ca_;
    X11Session x_;
};

TEST_F(UpdateFlowE2E, LaterThenRestartNowInstallsThePackageAndTheShellComesBackAsTheNewVersion) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    // The running shell (0.1.2) where the package will install the next (1.4.0).
    const fs::path build_dir = fs::path(VELMORA_UPDATE_SHELL).parent_path();
    fs::remove_all(kInstallDir);
    fs::create_directories(kInstallDir / "webext");
    fs::copy_file(VELMORA_UPDATE_SHELL, kInstallDir / "velmora");
    for (const auto& module : fs::directory_iterator(build_dir / "webext"))
        fs::copy_file(module.path(), kInstallDir / "webext" / module.path().filename());

    // The package: the 1.4.0 shell and its module at the same place.
    const fs::path root = scratch_ / "package-root";
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / kInstallDir.relative_path() / "webext");
    fs::copy_file(VELMORA_UPDATE_SHELL_NEXT, root / kInstallDir.relative_path() / "velmora");
    for (const auto& module : fs::directory_iterator(build_dir / "webext"))
        fs::copy_file(module.path(), root / kInstallDir.relative_path() / "webext" / module.path().filename());
    std::ofstream(root / "DEBIAN" / "control") << "Package: " << kPackage
                                               << "\nVersion: 1.4.0\nArchitecture: all\nMaintainer: Velmora tests "
                                                  "<tests@velmora.example>\nDescription: update e2e package\n";
    const fs::path deb = scratch_ / (kPackage + ".deb");
    ASSERT_EQ(run("dpkg-deb --root-owner-group -Zgzip --build " + root.string() + " " + deb.string() + " >/dev/null"), 0);
    publish(deb, fs::path(VELMORA_UPDATE_KEYS) / "update.key");
    UpdateServer server(files(), {{kUpdatePort, ca_.server_cert(), ca_.server_key()}});

    auto shell = launch(kInstallDir / "velmora", {"--autostart"});
    const pid_t pid = shell->pid();

    // Downloaded, verified, then asked.
    auto prompt = wait_for_prompt(*shell, 60s);
    ASSERT_TRUE(prompt) << shell->stderr_text();
    EXPECT_EQ(requests_for(server, "/files/" + kPackage + ".deb"), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request["path"], "/files/latest.json?version=0.1.2&target=linux&arch=x86_64");
    EXPECT_EQ(request["headers"]["User-Agent"], "velmora-desktop/0.1.2");
    // Mapped comes before painted.
    EXPECT_TRUE(pump_until(
        [&] { return x_.screenshot(*prompt, fs::path(VELMORA_SCREENSHOT_DIR) / "update-prompt.png").distinct_colours > 2; },
        20s));

    // "Later" (the box closed, which answers the same): nothing installed;
    // the next cycle downloads and asks again.
    x_.request_close(*prompt);
    ASSERT_TRUE(pump_until([&] { return !x_.is_viewable(*prompt); }, 20s));
    prompt = wait_for_prompt(*shell, 60s);
    ASSERT_TRUE(prompt) << shell->stderr_text();
    EXPECT_EQ(requests_for(server, "/files/" + kPackage + ".deb"), 2u);
    EXPECT_NE(run("dpkg -s " + kPackage + " >/dev/null 2>&1"), 0);

    // "Restart now": the default button answers Return.
    ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(*prompt) + " key Return"), 0);
    ASSERT_TRUE(pump_until([&] { return run("dpkg -s " + kPackage + " >/dev/null 2>&1") == 0; }, 60s))
        << shell->stderr_text();
    // The same process, now the installed 1.4.0, asks as 1.4.0 and is told
    // there is nothing newer; it kept its argument and stays in the tray.
    EXPECT_TRUE(pump_until(
        [&] { return requests_for(server, "/files/latest.json?version=1.4.0&target=linux&arch=x86_64") >= 1; },
        60s))
        << shell->stderr_text();
    EXPECT_EQ(shell->pid(), pid);
    EXPECT_TRUE(shell->running());
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(cmdline.find(std::string("--autostart")), std::string::npos);
    for (const auto& r : server.requests()) {
        if (r.value("path", "").find("version=1.4.0") != std::string::npos) {
            EXPECT_EQ(r["headers"]["User-Agent"], "velmora-desktop/1.4.0");
        }
    }
    EXPECT_FALSE(wait_for_prompt(*shell, 3s)) << "1.4.0 is not offered to 1.4.0";
    EXPECT_EQ(count_of(shell->stderr_text(), "[updater] check failed"), 0u) << shell->stderr_text();
    EXPECT_TRUE(fs::is_empty(temp()));

    shell->kill_now();
    run("dpkg --purge " + kPackage + " >/dev/null 2>&1");
    fs::remove_all(kInstallDir);
}

TEST_F(UpdateFlowE2E, FailedCyclesWriteOneLineAndShowNothing) {
    // The endpoint is down: one line, no prompt.
    {
        auto shell = launch(VELMORA_UPDATE_SHELL, {"--autostart"});
        ASSERT_TRUE(pump_until([&] { return shell->stderr_text().find("[updater]") != std::string::npos; }, 60s));
        pump_until([] { return false; }, 2s);
        const std::string err = shell->stderr_text();
        EXPECT_EQ(count_of(err, "[updater] check failed: error sending request for url (https://localhost:47551/"),
                  1u)
            << err;
        EXPECT_EQ(count_of(err, "[updater]"), 1u) << err;
        EXPECT_FALSE(x_.find_window(shell->pid(), "Update ready"));
    }
    // A package signed by another key: one line, no prompt, nothing written.
    const std::string other = (scratch_ / "other").string();
    ASSERT_EQ(run("minisign -G -W -p " + other + ".pub -s " + other + ".key >/dev/null 2>&1"), 0);
    std::ofstream(scratch_ / "package.deb", std::ios::binary) << "!<arch>\ndebian-binary   not signed by us";
    publish(scratch_ / "package.deb", other + ".key");
    UpdateServer server(files(), {{kUpdatePort, ca_.server_cert(), ca_.server_key()}});
    auto shell = launch(VELMORA_UPDATE_SHELL, {"--autostart"});
    ASSERT_TRUE(pump_until([&] { return shell->stderr_text().find("[updater]") != std::string::npos; }, 60s));
    pump_until([] { return false; }, 2s);
    const std::string err = shell->stderr_text();
    EXPECT_EQ(count_of(err, "[updater] check failed: the package was signed with key "), 1u) << err;
    EXPECT_EQ(count_of(err, "[updater]"), 1u) << err;
    EXPECT_EQ(requests_for(server, "/files/package.deb"), 1u);
    EXPECT_FALSE(x_.find_window(shell->pid(), "Update ready"));
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A user behind a proxy: the shell started with https_proxy checks and
// downloads through it (each through a tunnel to the update server, whose
// certificate is still the one checked) and asks as it would without.
TEST_F(UpdateFlowE2E, TheShellStartedWithHttpsProxyUpdatesThroughIt) {
    std::ofstream(scratch_ / "package.deb", std::ios::binary) << "!<arch>\ndebian-binary   through the proxy";
    publish(scratch_ / "package.deb", fs::path(VELMORA_UPDATE_KEYS) / "update.key");
    UpdateServer server(files(), {{kUpdatePort, ca_.server_cert(), ca_.server_key()}});
    ConnectProxy proxy({{"open"}});
    auto shell = launch(VELMORA_UPDATE_SHELL, {"--autostart"}, {{"https_proxy", "http://" + proxy.address(0)}});
    auto prompt = wait_for_prompt(*shell, 60s);
    ASSERT_TRUE(prompt) << shell->stderr_text();
    const std::string update_server = "localhost:" + std::to_string(kUpdatePort);
    std::size_t tunnels = 0;
    for (const auto& t : proxy.targets(proxy.port(0))) tunnels += t == update_server;
    EXPECT_EQ(tunnels, 2u);  // the manifest, then the package
    EXPECT_EQ(requests_for(server, "/files/latest.json?version=0.1.2"), 1u);
    EXPECT_EQ(requests_for(server, "/files/package.deb"), 1u);
    EXPECT_EQ(shell->stderr_text().find("[updater]"), std::string::npos) << shell->stderr_text();
    x_.request_close(*prompt);
    shell->kill_now();
}

TEST_F(UpdateFlowE2E, ABlankKeyMeansNoRequestAtAll) {
    // The e2e configuration's key is empty; its endpoint is the production
    // stand-in, which records every request.
    StandinOptions options;
    options.port = kProductionPort;
    options.cert = ca_.server_cert();
    options.key = ca_.server_key();
    StandinServer production(options);
    auto shell = launch(VELMORA_E2E_SHELL, {});
    ASSERT_TRUE(pump_until(
        [&] {
            auto w = x_.find_window(shell->pid(), "Velmora");
            return w && x_.is_viewable(*w);
        },
        60s));
    // Ten of the test shell's 6-hour periods.
    pump_until([] { return false; }, 6s);
    for (const auto& r : production.records())
        EXPECT_EQ(r.value("path", "").find("/api/desktop/updates"), std::string::npos) << r.dump();
    EXPECT_EQ(shell->stderr_text().find("[updater]"), std::string::npos);
}

} // namespace
} // namespace velmora::testing_support
