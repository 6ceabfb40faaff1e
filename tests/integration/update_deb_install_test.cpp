// The Debian update installation with its real parts: a package signed by
// the minisign tool and installed by the real apt and dpkg (behind a
// stand-in of pkexec that only runs its arguments, since the tests run as
// root), from a package source of the test's own; and the system's pkexec
// run by the shipped settings whatever PATH holds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/linux/private_files.hpp"
#include "platform/linux/process_runner.hpp"
#include "platform/linux/random.hpp"
#include "update_packages.hpp"
#include "updater/deb_install.hpp"

namespace velmora::package_tests {
namespace {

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

// A package of its own named `name`, built in `out_dir`; its bytes.
std::string build_deb(const fs::path& scratch, const std::string& name, const std::string& extra_control,
                      const fs::path& out_dir) {
    const fs::path root = scratch / ("pkg-" + name);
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
}

// The real process runner, each program it is asked to start noted first.
class NotingRunner final : public ProcessRunner {
public:
    Result<ProcessOutcome> run(const std::string& program, const std::vector<std::string>& arguments) override {
        started.push_back(program);
        started.insert(started.end(), arguments.begin(), arguments.end());
        return real_.run(program, arguments);
    }
    std::vector<std::string> started;

private:
    linux_platform::SpawnProcessRunner real_;
};

// pkexec was looked up through PATH: an update ran whatever `pkexec` came
// first in the PATH the shell inherited (and pkexec would have looked
// `apt-get` up there too). The shipped settings start the system's pkexec and
// apt-get, whatever PATH holds.
TEST_F(UpdatePackageTest, TheShippedInstallationRunsTheSystemsPkexecWhateverPathHolds) {
    const fs::path bin = temp_.path() / "bin";
    const fs::path ran = temp_.path() / "ran";
    fs::create_directories(bin);
    for (const char* planted : {"pkexec", "apt-get"}) {
        write_file(bin / planted, "#!/bin/sh\necho \"$0 $*\" >>'" + ran.string() + "'\n");
        fs::permissions(bin / planted, fs::perms::owner_all);
    }
    const std::string old_path = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const std::string purge = "dpkg --purge velmora-update-probe-path >/dev/null 2>&1";

    const std::string deb = build_deb(temp_.path(), "velmora-update-probe-path", "", temp_.path());
    MemoryFolders folders(tmp());
    linux_platform::KernelRandom random;
    NotingRunner runner;
    linux_platform::PosixPrivateFiles files;
    const updater::DebInstallPorts ports{folders, random, runner, files};  // as the shipped shell has them
    auto installed = updater::install_deb(client(settings()), offer(signer_.sign(deb, "version:1.4.0")),
                                          bytes_of(deb), ports);
    setenv("PATH", old_path.c_str(), 1);
    if (geteuid() == 0) run(purge);  // a system pkexec that let root install it

    EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
    ASSERT_GE(runner.started.size(), 2u);
    EXPECT_EQ(runner.started[0], "/usr/bin/pkexec");
    EXPECT_EQ(runner.started[1], "/usr/bin/apt-get");
    if (!fs::exists("/usr/bin/pkexec")) {
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message, "cannot start /usr/bin/pkexec: No such file or directory");
    }
    EXPECT_TRUE(tmp_is_empty());
}

// apt itself installs the package and what it depends on; the stand-in pkexec
// (the test build's privilege prompt) only runs it, passing the environment
// on, so apt reads the test's own package source through APT_CONFIG.
// Fault pinned: `dpkg -i` cannot bring a dependency the new version adds; it
// failed and left the package unpacked but not configured.
TEST_F(UpdatePackageTest, DebianPackageIsInstalledWithItsDependenciesByAptAndTheFolderRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    const std::string purge =
        "dpkg --purge velmora-update-probe velmora-update-probe-dep velmora-update-probe-broken >/dev/null 2>&1";
    run(purge);  // what a run that broke off may have left

    auto build_deb = [&](const std::string& name, const std::string& extra_control, const fs::path& out_dir) {
        return package_tests::build_deb(temp_.path(), name, extra_control, out_dir);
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
    updater::DebInstallPorts ports{folders, random, runner, files, VELMORA_STANDIN_PKEXEC};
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
    EXPECT_FALSE(fs::exists("/usr/share/doc/velmora-update-probe/marker"));
}

} // namespace
} // namespace velmora::package_tests
