// The update package's download and verification with their real parts:
// signatures made by the minisign tool and downloads from a loopback HTTPS
// server. Both systems' installations verify through the same code (their
// own tests: update_windows_install_test, update_deb_install_test).
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "update_packages.hpp"
#include "updater/package_download.hpp"
#include "updater/package_verification.hpp"

namespace velmora::package_tests {
namespace {

TEST_F(UpdatePackageTest, VerifiesBothSignatureFormsAndTheSignedVersion) {
    const std::string package = "MZ the installer bytes";
    struct Case {
        const char* name;
        std::string signature;
        std::string announced;
        bool require_version;
        std::string error;  // empty: accepted
    };
    // The signed version is a tab-separated field of the trusted comment:
    // "timestamp:1\tversion:1.4.0" names 1.4.0. A leading v does not count, so v1.4.0 fits 1.4.0.
    // Build metadata does count: 1.4.0+b.2 is refused for 1.4.0+b.1, although semantic versioning
    // ranks the two equally. A comment without the field passes unless the settings require it.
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
            // Fatal, because an accepted package has no error to read on the next line.
            ASSERT_FALSE(ok);
            // A row may hold just the start of its message, which is needed where the text goes on
            // with a generated key's identity.
            EXPECT_EQ(ok.error().message.rfind(c.error, 0), 0u) << ok.error().message;
        }
    }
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

} // namespace
} // namespace velmora::package_tests
