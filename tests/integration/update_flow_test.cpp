// The update flow with its real network parts: the loopback HTTPS update
// server, libcurl, GUri and packages signed by the minisign tool. The prompt,
// the installer and the clock are recording stand-ins here; the end-to-end
// tier runs the whole flow in the real shell.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "platform/linux/url_parser.hpp"
#include "support/files.hpp"
#include "support/base64.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/update_flow.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::base64;
using namespace std::chrono_literals;

// Signs one small package with two minisign keys, publishes it under two manifests that differ
// only in the signature, and runs update cycles and the update loop against them. The server,
// certificate authority and HTTP client are made once for the suite and reached through static
// pointers; the dialogs, installer and restart counter belong to the fixture object, so each test
// starts with empty records. A test picks an endpoint through identity(), bundles the parts
// through ports(), and then reads from the records how far the cycle went.
constexpr int kPort = 47541;

class AnsweringDialogs final : public Dialogs {
public:
    bool answer = false;
    std::vector<ConfirmDialog> shown;
    bool confirm(const ConfirmDialog& d) override {
        shown.push_back(d);
        return answer;
    }
    // The update flow only ever waits for its answer; a box it could not
    // show is what this answers.
    std::unique_ptr<OpenQuestion> ask(const ConfirmDialog&, AnswerHandler) override { return nullptr; }
};

class RecordingInstaller final : public updater::PackageInstaller {
public:
    std::vector<std::string> installed;  // package bytes
    Status install(const updater::UpdateClient&, const updater::UpdateOffer& offer,
                   std::span<const std::uint8_t> package) override {
        installed.emplace_back(package.begin(), package.end());
        // The manifest announces "v1.4.0", so this check also shows that the leading v is gone
        // from the offer by the time it reaches an installer.
        EXPECT_EQ(offer.version, "1.4.0");
        return {};
    }
};

// Answers whether this user can elevate, and counts the questions.
class AnsweringElevation final : public Elevation {
public:
    bool answer = true;
    mutable int asked = 0;
    bool can_elevate() const override {
        ++asked;
        return answer;
    }
};

// Records each wait and ends the endless loop after a given number.
class CountingSleeper final : public Sleeper {
public:
    // Thrown out of the wait because the loop does not end by itself. It does not derive from
    // std::exception, so a handler for that type would not stop it.
    struct Done {};
    std::size_t stop_after = 3;
    std::vector<std::chrono::milliseconds> waits;
    void sleep_for(std::chrono::milliseconds d) override {
        waits.push_back(d);
        if (waits.size() >= stop_after) throw Done{};
    }
};

class UpdateFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/velmora-flow-XXXXXX";
        dir_ = new fs::path(mkdtemp(tmpl));
        const std::string d = dir_->string();
        ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1 && " +
                               "minisign -G -W -p " + d + "/o.pub -s " + d + "/o.sec >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::ofstream(*dir_ / "package.deb", std::ios::binary) << "!<arch>\ndebian-binary   the new version";
        // Both calls write the same package.deb.minisig, so each signature is read back before the
        // next call replaces it. The trusted comment given with -t carries the version that the
        // signature vouches for.
        auto sign = [&](const std::string& key) {
            EXPECT_EQ(std::system(("minisign -S -s " + d + "/" + key + ".sec -t 'version:1.4.0' -m " + d +
                                   "/package.deb >/dev/null 2>&1")
                                      .c_str()),
                      0);
            return base64(read_file(*dir_ / "package.deb.minisig"));
        };
        const std::string other = sign("o");
        const std::string good = sign("k");
        auto manifest = [&](const std::string& sig) {
            return R"({"version": "v1.4.0", "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:)" +
                   std::to_string(kPort) + R"(/files/package.deb", "signature": ")" + sig + R"("}}})";
        };
        std::ofstream(*dir_ / "good.json") << manifest(good);
        std::ofstream(*dir_ / "other-key.json") << manifest(other);
        // The order matters: the server needs a certificate and key from this authority, and the
        // client needs its root to accept that server.
        ca_ = new testing_support::TestCa;
        server_ = new testing_support::UpdateServer(*dir_, {{kPort, ca_->server_cert(), ca_->server_key()}});
        http_ = new linux_platform::CurlHttpClient(ca_->ca_cert());
    }
    static void TearDownTestSuite() {
        delete http_;
        // The server goes before the folder it serves files from is removed.
        delete server_;
        delete ca_;
        fs::remove_all(*dir_);
        delete dir_;
    }

    static updater::UpdateIdentity identity(const std::string& endpoint_path, std::string_view installer_kind = "") {
        updater::Settings s;
        s.endpoints = {"https://127.0.0.1:" + std::to_string(kPort) + endpoint_path};
        s.pubkey = base64(read_file(*dir_ / "k.pub"));
        return {s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", {"--autostart"},
                updater::BuildMark::of("linux", "x86_64", installer_kind)};
    }

    AnsweringDialogs dialogs_;
    RecordingInstaller installer_;
    AnsweringElevation elevation_;
    std::vector<std::string> lines_;
    int restarts_ = 0;
    linux_platform::GUriParser parser_;
    linux_platform::MappedBulkMemory memory_;
    updater::UpdateFlowPorts ports() {
        return {*http_, memory_, parser_, dialogs_, installer_, elevation_, [this] { ++restarts_; }};
    }
    std::function<void(std::string_view)> write_line() {
        return [this](std::string_view line) { lines_.emplace_back(line); };
    }

    static fs::path* dir_;
    static testing_support::TestCa* ca_;
    static testing_support::UpdateServer* server_;
    static linux_platform::CurlHttpClient* http_;
};

fs::path* UpdateFlowTest::dir_ = nullptr;
testing_support::TestCa* UpdateFlowTest::ca_ = nullptr;
testing_support::UpdateServer* UpdateFlowTest::server_ = nullptr;
linux_platform::CurlHttpClient* UpdateFlowTest::http_ = nullptr;

TEST_F(UpdateFlowTest, AVerifiedPackageIsOfferedAndLaterDropsIt) {
    auto p = ports();
    ASSERT_TRUE(updater::run_update_cycle(identity("/files/good.json"), p, write_line()));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const auto& d = dialogs_.shown[0];
    EXPECT_EQ(d.title, "Update ready");
    EXPECT_EQ(d.message, "Version 1.4.0 of Velmora is ready to install. The app will close and reopen.");
    EXPECT_EQ(d.confirm_label, "Restart now");
    EXPECT_EQ(d.decline_label, "Later");
    EXPECT_EQ(d.kind, DialogKind::Info);
    EXPECT_TRUE(installer_.installed.empty());
    EXPECT_EQ(restarts_, 0);

    // The next cycle downloads and asks again; "Restart now" installs the
    // package it downloaded, then asks for the restart.
    const auto downloads_before = server_->requests().size();
    dialogs_.answer = true;
    ASSERT_TRUE(updater::run_update_cycle(identity("/files/good.json"), p, write_line()));
    EXPECT_EQ(server_->requests().size(), downloads_before + 2);  // manifest + package
    ASSERT_EQ(installer_.installed.size(), 1u);
    EXPECT_EQ(installer_.installed[0], read_file(*dir_ / "package.deb"));
    EXPECT_EQ(restarts_, 1);
}

TEST_F(UpdateFlowTest, FailuresAndNoUpdateShowNothing) {
    auto p = ports();
    auto other = updater::run_update_cycle(identity("/files/other-key.json"), p, write_line());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message.rfind("the package was signed with key ", 0), 0u) << other.error().message;
    EXPECT_TRUE(updater::run_update_cycle(identity("/status/204"), p, write_line()));
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(installer_.installed.empty());
    EXPECT_TRUE(lines_.empty());
}

// A per-machine installation ("msi") whose user cannot elevate: the check
// runs, then nothing is downloaded and nothing shown, and one line says the
// update is the administrator's. The question is asked only once there is an
// update, and only of a per-machine build; an administrator keeps the flow.
TEST_F(UpdateFlowTest, APerMachineUpdateThisUserCannotInstallIsLeftToTheAdministrator) {
    auto p = ports();
    elevation_.answer = false;
    const auto requests_before = server_->requests().size();
    ASSERT_TRUE(updater::run_update_cycle(identity("/files/good.json", "msi"), p, write_line()));
    ASSERT_EQ(server_->requests().size(), requests_before + 1);  // the manifest only
    EXPECT_EQ(server_->requests().back()["path"], "/files/good.json");
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(installer_.installed.empty());
    EXPECT_EQ(elevation_.asked, 1);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "[updater] version 1.4.0 is available, but this installation is for all users of the "
                          "computer and this account cannot install it: the update is left to the administrator"}));

    // No update: not asked, nothing written.
    lines_.clear();
    EXPECT_TRUE(updater::run_update_cycle(identity("/status/204", "msi"), p, write_line()));
    EXPECT_EQ(elevation_.asked, 1);
    // A per-user build is never asked, whatever the answer would be.
    ASSERT_TRUE(updater::run_update_cycle(identity("/files/good.json", "nsis"), p, write_line()));
    EXPECT_EQ(elevation_.asked, 1);
    EXPECT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_TRUE(lines_.empty());

    // An administrator of a per-machine installation: downloaded, asked, installed.
    elevation_.answer = true;
    dialogs_.answer = true;
    ASSERT_TRUE(updater::run_update_cycle(identity("/files/good.json", "msi"), p, write_line()));
    EXPECT_EQ(elevation_.asked, 2);
    EXPECT_EQ(dialogs_.shown.size(), 2u);
    ASSERT_EQ(installer_.installed.size(), 1u);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(UpdateFlowTest, LoopWaitsThirtySecondsThenSixHoursAndWritesOneLinePerFailedCycle) {
    auto p = ports();
    CountingSleeper sleeper;
    std::vector<std::string> lines;
    updater::UpdateIdentity down = identity("/x");
    down.settings.endpoints = {"https://127.0.0.1:47549/x"};  // nothing listens there
    EXPECT_THROW(updater::run_update_loop(down, p, sleeper, [&](std::string_view l) { lines.emplace_back(l); }),
                 CountingSleeper::Done);
    // Traced with stop_after 3: wait 30 s, first cycle, wait 21600 s (6 hours), second cycle, then
    // the third wait is recorded and throws. Three waits thus go with two failed cycles and two
    // lines.
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{30s, 21600s, 21600s}));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("[updater] check failed: error sending request for url (https://127.0.0.1:47549/x): ", 0),
                  0u)
            << line;

    // A cycle without an update writes nothing.
    CountingSleeper quiet;
    // The second wait throws, so exactly one cycle runs in between.
    quiet.stop_after = 2;
    lines.clear();
    EXPECT_THROW(updater::run_update_loop(identity("/status/204"), p, quiet,
                                          [&](std::string_view l) { lines.emplace_back(l); }),
                 CountingSleeper::Done);
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace velmora
