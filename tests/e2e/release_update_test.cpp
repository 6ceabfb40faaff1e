// An update made by the release command, taken by the real shell: the
// release that `make release` built for 1.4.0 (tests/release/
// make-test-release.sh) is served as it was written, from the loopback
// update server; the update shell (0.1.2, built with the key the release
// was signed with) runs where the Debian package puts the shell, downloads
// and verifies the release's package, asks, and installs it through the
// stand-in privilege prompt its build names. The shell that comes back is
// the release's own build: it asks the production update endpoint (mapped to loopback in the
// shell's private mount namespace) as version 1.4.0. Runs as root, as CI
// does.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kUpdatePort = 47551;  // the update shells' endpoint and the release's BASE_URL
const std::string kPackage = "velmora-desktop";
const fs::path kInstalled = "/usr/lib/velmora";

int run(const std::string& command) { return std::system(command.c_str()); }

// Nothing of the package or of a shell laid out by hand stays behind.
void remove_installation() {
    run("dpkg --purge " + kPackage + " >/dev/null 2>&1");
    fs::remove_all(kInstalled);
}

TEST(ReleaseUpdateE2E, TheShellUpdatesFromTheReleaseToTheReleasesOwnBuild) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    const fs::path release = VELMORA_TEST_RELEASE;
    ASSERT_TRUE(fs::exists(release / "latest.json")) << release << " (tests/release/make-test-release.sh makes it)";

    char tmpl[] = "/tmp/velmora-release-e2e-XXXXXX";
    const fs::path scratch = mkdtemp(tmpl);
    fs::create_directories(scratch / "tmp");

    // The running shell, 0.1.2, where the package installs the shell.
    remove_installation();
    const fs::path build_dir = fs::path(VELMORA_UPDATE_SHELL).parent_path();
    fs::create_directories(kInstalled / "webext");
    fs::copy_file(VELMORA_UPDATE_SHELL, kInstalled / "velmora");
    for (const auto& module : fs::directory_iterator(build_dir / "webext"))
        fs::copy_file(module.path(), kInstalled / "webext" / module.path().filename());

    // The release folder at the release's BASE_URL; the production host, whose
    // update endpoint the release's shell asks, on loopback port 443.
    TestCa ca;
    const auto production = ca.issue("production", "DNS:app.velmora.example", 2);
    UpdateServer server(release, {{kUpdatePort, ca.server_cert(), ca.server_key()},
                                  {443, production.cert, production.key}});
    const fs::path hosts = scratch / "hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost app.velmora.example\n::1 localhost\n";
    auto [unshare, trusting] = ca.trusting((kInstalled / "velmora").string(), {"--autostart"});
    trusting[4] = "mount --bind \"" + hosts.string() + "\" /etc/hosts && " + trusting[4];

    TempHome home;
    auto env = home.env();
    env["VELMORA_TEST_TIME_DIVISOR"] = "3600";  // the update shell's 30 s; the release's shell has no such knob
    env["TMPDIR"] = (scratch / "tmp").string();
    X11Session x;
    ChildProcess shell(unshare, trusting, env);
    const pid_t pid = shell.pid();

    std::optional<unsigned long> prompt;
    ASSERT_TRUE(pump_until(
        [&] {
            prompt = x.find_window(pid, "Update ready");
            return prompt && x.is_viewable(*prompt);
        },
        90s))
        << shell.stderr_text();
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["path"], "/files/latest.json?version=0.1.2&target=linux&arch=x86_64");
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& r) {
        return r.value("path", "") == "/files/velmora-desktop_1.4.0_amd64.deb";
    }));

    ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(*prompt) + " key Return"), 0);
    const std::string installed_140 =
        "dpkg-query -W -f='${Status} ${Version}' " + kPackage + " | grep -qx 'install ok installed 1.4.0'";
    ASSERT_TRUE(pump_until([&] { return run(installed_140) == 0; }, 120s)) << shell.stderr_text();

    // The same process, now the release's shell, asks its own endpoint as
    // 1.4.0 once its 30 s have passed.
    std::optional<nlohmann::json> asked;
    ASSERT_TRUE(pump_until(
        [&] {
            for (const auto& r : server.requests())
                if (r.value("path", "").starts_with("/api/desktop/updates?")) asked = r;
            return asked.has_value();
        },
        120s))
        << shell.stderr_text();
    EXPECT_EQ((*asked)["path"], "/api/desktop/updates?version=1.4.0&target=linux&arch=x86_64");
    EXPECT_EQ((*asked)["headers"]["User-Agent"], "velmora-desktop/1.4.0");
    EXPECT_EQ(shell.pid(), pid);
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), kInstalled / "velmora");
    EXPECT_TRUE(fs::is_empty(scratch / "tmp"));

    shell.kill_now();
    remove_installation();
    fs::remove_all(scratch);
}

} // namespace
} // namespace velmora::testing_support
