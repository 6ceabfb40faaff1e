// A signed update on the loopback update server, for tests that check and
// download through something in between (a proxy): a test CA and one nobody
// trusts, a minisign key pair made by the real tool, a package signed with
// it, the manifest /files/update.json offering 1.4.0 at
// https://<package_host>:<port>/files/package.deb, and the libcurl client
// trusting the test CA. Header-only; the tests that use it link libsodium.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "platform/linux/url_parser.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/package_download.hpp"
#include "updater/update_client.hpp"

namespace velmora::testing_support {

class SignedUpdate {
public:
    // Serves the update on `port` with the CA's certificate for localhost
    // and 127.0.0.1, and on `untrusted_port` with one of a CA nobody trusts.
    SignedUpdate(const std::string& package_host, int port, int untrusted_port) : http_(ca_.ca_cert()) {
        char tmpl[] = "/tmp/velmora-signed-update-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::string d = dir_.string();
        package_ = "!<arch>\ndebian-binary   version 1.4.0 through whatever is in between";
        std::ofstream(dir_ / "package.deb", std::ios::binary) << package_;
        if (std::system(("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1 && minisign -S -s " +
                         d + "/k.sec -t 'version:1.4.0' -m " + d + "/package.deb >/dev/null 2>&1")
                            .c_str()) != 0)
            throw std::runtime_error("minisign could not make the test update");
        std::ofstream(dir_ / "update.json")
            << R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "https://)" << package_host << ":"
            << port << R"(/files/package.deb", "signature": ")" << base64(read_file(dir_ / "package.deb.minisig"))
            << R"("}}})";
        server_ = std::make_unique<UpdateServer>(
            dir_, std::vector<UpdateListener>{{port, ca_.server_cert(), ca_.server_key()},
                                              {untrusted_port, stranger_.server_cert(), stranger_.server_key()}});
    }
    ~SignedUpdate() {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Settings that verify with this update's key and ask `endpoints`.
    updater::Settings settings(std::vector<std::string> endpoints) const {
        updater::Settings s;
        s.endpoints = std::move(endpoints);
        s.pubkey = base64(read_file(dir_ / "k.pub"));
        return s;
    }
    // Checks `endpoints` with `http`, then downloads and verifies what was
    // offered: the package's bytes, or the first error.
    Result<std::string> fetch(const HttpClient& http, std::vector<std::string> endpoints) const {
        auto client = updater::UpdateClient::create(settings(std::move(endpoints)), "0.1.2", "Velmora",
                                                    "velmora-desktop/0.1.2", {},
                                                    updater::BuildMark::of("linux", "x86_64", ""));
        if (!client) return std::unexpected(client.error());
        auto offer = client->check(http, linux_platform::GUriParser{});
        if (!offer) return std::unexpected(offer.error());
        if (!*offer) return fail("no update offered");
        linux_platform::MappedBulkMemory memory;
        auto bytes = updater::download_package(*client, **offer, http, memory);
        if (!bytes) return std::unexpected(bytes.error());
        return std::string(bytes->bytes().begin(), bytes->bytes().end());
    }
    const std::string& package() const { return package_; }
    const UpdateServer& server() const { return *server_; }
    const TestCa& ca() const { return ca_; }
    // The system's proxy settings, and the test CA trusted.
    const linux_platform::CurlHttpClient& client() const { return http_; }

private:
    TestCa ca_;
    TestCa stranger_;
    linux_platform::CurlHttpClient http_;
    std::filesystem::path dir_;
    std::string package_;
    std::unique_ptr<UpdateServer> server_;
};

} // namespace velmora::testing_support
