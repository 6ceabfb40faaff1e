// The shell as a Debian package installs it: dpkg installs the package that
// scripts/make-deb.sh built, the installed program runs under Xvfb in a
// private session, shows its start page, reaches the production stand-in
// (the production host mapped to loopback inside a private mount namespace)
// whose page calls the bridge through the installed web-process module, and
// writes an autostart entry that starts the installed program. Purging the
// package leaves nothing of it. Runs as root, as CI does.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/tray_host.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPackage = "velmora-desktop";
const fs::path kProgram = "/usr/lib/velmora/velmora";

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(InstalledPackageE2E, InstallsRunsReachesTheBridgeAndPurgesClean) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    const fs::path deb = VELMORA_DEB_PACKAGE;
    ASSERT_TRUE(fs::exists(deb)) << deb << " (scripts/make-deb.sh makes it)";
    // The update client opens libcurl itself, which dpkg-shlibdeps cannot
    // see: the package must still bring it.
    EXPECT_NE(output_of("dpkg-deb -f " + deb.string() + " Depends").find("libcurl4"), std::string::npos);
    ASSERT_EQ(std::system(("dpkg -i " + deb.string() + " >/dev/null").c_str()), 0);
    const std::string listed = output_of("dpkg -L " + kPackage);

    // Where everything went.
    EXPECT_EQ(fs::read_symlink("/usr/bin/velmora"), "../lib/velmora/velmora");
    EXPECT_TRUE(fs::is_regular_file("/usr/lib/velmora/webext/libvelmora-bridge-webext.so"));
    EXPECT_TRUE(fs::is_regular_file("/usr/share/applications/com.corvantis.velmora.desktop"));
    EXPECT_TRUE(fs::is_regular_file("/usr/share/metainfo/com.corvantis.velmora.metainfo.xml"));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(fs::is_regular_file("/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                        std::to_string(size) + "/apps/com.corvantis.velmora.png"))
            << size;

    // The production host, mapped to the stand-in on loopback port 443, with
    // a certificate for it from the test's CA.
    TestCa ca;
    const auto cert = ca.issue("production", "DNS:app.velmora.example", 2);
    StandinOptions options;
    options.port = 443;
    options.pages = {fs::path(VELMORA_E2E_PAGES) / "production"};
    options.cert = cert.cert;
    options.key = cert.key;
    StandinServer server(options);
    const fs::path hosts = fs::temp_directory_path() / ("velmora-hosts-" + std::to_string(getpid()));
    std::ofstream(hosts) << "127.0.0.1 localhost app.velmora.example\n::1 localhost\n";
    auto [unshare, trusting] = ca.trusting("/usr/bin/velmora", {});
    // The CA bundle is bound over by `trusting`; /etc/hosts is bound too.
    trusting[4] = "mount --bind \"" + hosts.string() + "\" /etc/hosts && " + trusting[4];

    auto tray = TrayHost::start();
    ASSERT_TRUE(tray);
    TempHome home;
    X11Session x;
    ChildProcess shell(unshare, trusting, home.env());

    ASSERT_TRUE(pump_until(
        [&] {
            auto w = x.find_window(shell.pid(), "Velmora");
            return w && x.is_viewable(*w);
        },
        60s))
        << shell.stderr_text();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(shell.pid()) + "/exe"), kProgram);

    // The start page found the production server and opened it; its page
    // reached the shell through the installed module.
    auto bridge = server.wait_for(
        [](const json& r) { return r.value("path", "") == "/report" && r["report"].value("kind", "") == "bridge"; },
        60s);
    ASSERT_TRUE(bridge) << shell.stderr_text();
    EXPECT_EQ((*bridge)["report"]["present"], true);
    auto call = server.wait_for(
        [](const json& r) {
            return r.value("path", "") == "/report" && r["report"].value("kind", "") == "call" &&
                   r["report"].value("command", "") == "desktop_notify";
        },
        60s);
    ASSERT_TRUE(call);
    EXPECT_NE((*call)["report"]["value"], "Command desktop_notify not allowed by ACL") << call->dump();

    // "Start at login" writes an entry that starts the installed program.
    auto item = tray.value()->wait_for_item();
    ASSERT_TRUE(item);
    ASSERT_TRUE(tray.value()->click_menu_item(*item, "Start at login"));
    const fs::path entry = home.path() / "etc-xdg" / "autostart" / "com.corvantis.velmora.desktop";
    ASSERT_TRUE(pump_until([&] { return fs::exists(entry); }, 10s)) << shell.stderr_text();
    EXPECT_NE(read_file(entry).find("Exec=" + kProgram.string() + " --autostart\n"), std::string::npos)
        << read_file(entry);

    ASSERT_TRUE(tray.value()->click_menu_item(*item, "Quit"));
    EXPECT_EQ(shell.wait_exit(20s), 0) << shell.stderr_text();
    fs::remove(hosts);

    // Purged: none of the package's files or folders of its own is left.
    ASSERT_EQ(std::system(("dpkg --purge " + kPackage + " >/dev/null").c_str()), 0);
    std::istringstream paths(listed);
    std::string path;
    int checked = 0;
    while (std::getline(paths, path)) {
        if (path.find("velmora") == std::string::npos) continue;  // shared folders such as /usr/share
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

} // namespace
} // namespace velmora::testing_support
