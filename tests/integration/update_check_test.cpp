// The update check with its real parts: libcurl over TLS against a loopback
// HTTPS stand-in of the update server, certificates from a test CA, and GUri
// for the endpoint addresses.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/linux/http_client.hpp"
#include "platform/linux/url_parser.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/endpoint_url.hpp"
#include "updater/update_client.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using linux_platform::CurlHttpClient;
using linux_platform::GUriParser;
using testing_support::TestCa;
using testing_support::UpdateListener;
using testing_support::UpdateServer;
using updater::BuildMark;
using updater::Settings;
using updater::UpdateClient;

// Listeners of the stand-in: a good certificate, an expired one, one for
// another host, one from a CA nobody trusts, plain http, and a good
// certificate over TLS 1.1 only.
constexpr int kGood = 47511, kExpired = 47512, kOtherHost = 47513, kUntrusted = 47514, kPlain = 47515,
              kTls11 = 47516;
constexpr int kClosed = 47519;  // nothing listens here

std::string at(int port, const std::string& path) {
    return std::string(port == kPlain ? "http" : "https") + "://127.0.0.1:" + std::to_string(port) + path;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new TestCa;
        stranger_ = new TestCa;
        // Trusts the test CA the way the shipped client trusts the system's store.
        http_ = new CurlHttpClient(ca_->ca_cert());
        files_ = new std::filesystem::path(std::filesystem::temp_directory_path() / "velmora-update-files");
        std::filesystem::create_directories(*files_);
        auto write = [](const std::string& name, const std::string& text) {
            std::ofstream(*files_ / name, std::ios::binary) << text;
        };
        write("update.json", R"({"version": "v1.4.0", "notes": "Faster start", "pub_date": "2026-12-14T09:30:00Z",
            "platforms": {"linux-x86_64-deb": {"url": "https://127.0.0.1:47511/files/p.deb", "signature": "c2ln"}}})");
        write("invalid.json", R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"signature": "s"}}})");
        write("maintenance.html", "<!doctype html><h1>Back soon</h1>");
        const auto expired = ca_->issue("expired", "DNS:localhost,IP:127.0.0.1", -1);
        const auto other = ca_->issue("other", "DNS:updates.elsewhere.test", 2);
        server_ = new UpdateServer(*files_, {{kGood, ca_->server_cert(), ca_->server_key()},
                                             {kExpired, expired.cert, expired.key},
                                             {kOtherHost, other.cert, other.key},
                                             {kUntrusted, stranger_->server_cert(), stranger_->server_key()},
                                             {kPlain, {}, {}},
                                             {kTls11, ca_->server_cert(), ca_->server_key(), true}});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete http_;
        std::filesystem::remove_all(*files_);
        delete files_;
        delete stranger_;
        delete ca_;
    }

    static Settings settings(std::vector<std::string> endpoints) {
        Settings s;
        s.endpoints = std::move(endpoints);
        s.pubkey = "key";
        return s;
    }
    static Result<std::optional<updater::UpdateOffer>> check(const Settings& s) {
        auto client = UpdateClient::create(s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", {},
                                           BuildMark::of("linux", "x86_64", "deb"));
        EXPECT_TRUE(client) << client.error().message;
        return client->check(*http_, GUriParser{});
    }
    static std::string error_of(const Settings& s) {
        auto r = check(s);
        EXPECT_FALSE(r);
        return r ? std::string("(no error)") : r.error().message;
    }

    static TestCa* ca_;
    static TestCa* stranger_;
    static std::filesystem::path* files_;
    static UpdateServer* server_;
    static CurlHttpClient* http_;
};

TestCa* UpdateCheckTest::ca_ = nullptr;
TestCa* UpdateCheckTest::stranger_ = nullptr;
std::filesystem::path* UpdateCheckTest::files_ = nullptr;
UpdateServer* UpdateCheckTest::server_ = nullptr;
CurlHttpClient* UpdateCheckTest::http_ = nullptr;

TEST(EndpointUrl, PlaceholdersAreFilledInTheNormalisedAddress) {
    GUriParser parser;
    const auto mark = BuildMark::of("linux", "x86_64", "deb");
    auto version = [](const char* text) { return *updater::parse_semver(text); };
    struct Case {
        std::string endpoint;
        const char* running;
        std::string url;
    };
    const Case cases[] = {
        {"https://app.velmora.example/api/desktop/updates?version={{current_version}}&target={{target}}&arch={{arch}}",
         "0.1.2", "https://app.velmora.example/api/desktop/updates?version=0.1.2&target=linux&arch=x86_64"},
        // In the path the placeholders are percent-encoded first, and replaced all the same.
        {"https://u.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "1.0.0-rc.1+build.7",
         "https://u.test/linux/x86_64/deb/1.0.0-rc.1%2Bbuild.7"},
        // Braces that are no placeholder arrive percent-encoded in the path, as written in the query.
        {"HTTPS://U.Test:443/a{b}/c?d={e}&v={{current_version}}#{f}", "0.1.2",
         "https://u.test/a%7Bb%7D/c?d={e}&v=0.1.2#{f}"},
        {"https://u.test:8443", "0.1.2", "https://u.test:8443/"},
        {"https://u.test/dir with space/\"q\"?x=a b", "0.1.2", "https://u.test/dir%20with%20space/%22q%22?x=a%20b"},
        {"https://u.test/100%25/%7B%7Btarget%7D%7D", "0.1.2", "https://u.test/100%25/linux"},
        // The user name and the password each encoded, the ':' between them kept.
        {"https://us er:pa:ss@u.test/", "0.1.2", "https://us%20er:pa%3Ass@u.test/"},
    };
    for (const auto& c : cases) {
        auto url = updater::endpoint_url(c.endpoint, version(c.running), mark, parser);
        ASSERT_TRUE(url) << c.endpoint << ": " << url.error().message;
        EXPECT_EQ(*url, c.url) << c.endpoint;
    }
    EXPECT_EQ(updater::endpoint_url("https://u.test/?{{bundle_type}}", version("0.1.2"),
                                    BuildMark::of("linux", "x86_64", ""), parser),
              "https://u.test/?unknown");
    // A host that decodes to more than a host name is refused, not written back.
    auto slashed = updater::endpoint_url("https://u.test%2F.evil.test/x", version("0.1.2"), mark, parser);
    ASSERT_FALSE(slashed);
    EXPECT_EQ(slashed.error().message, "the address's host is not a plain host name");
    // Filled in, the address no longer parses: the parser's error ends the check.
    auto broken = updater::endpoint_url("https://{{target}}/x", version("0.1.2"),
                                        BuildMark::of("[", "x86_64", ""), parser);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "not an absolute address");
}

TEST_F(UpdateCheckTest, FindsTheUpdateAndSendsOnlyAcceptUserAgentAndHost) {
    auto result = check(settings({at(kGood, "/files/update.json?v={{current_version}}&t={{target}}")}));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(*result);
    const auto& offer = **result;
    EXPECT_EQ(offer.version, "1.4.0");
    EXPECT_EQ(offer.target, "linux-x86_64-deb");
    EXPECT_EQ(offer.download_url, "https://127.0.0.1:47511/files/p.deb");
    EXPECT_EQ(offer.pub_date, "2026-12-14T09:30:00Z");
    EXPECT_EQ(offer.manifest["notes"], "Faster start");

    auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    const auto& last = requests.back();
    EXPECT_EQ(last["path"], "/files/update.json?v=0.1.2&t=linux");
    std::set<std::string> names;
    for (const auto& [name, value] : last["headers"].items()) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept", "User-Agent"}));
    EXPECT_EQ(last["headers"]["Accept"], "application/json");
    EXPECT_EQ(last["headers"]["User-Agent"], "velmora-desktop/0.1.2");
}

TEST_F(UpdateCheckTest, AnswersOfTheServerEndTheCheckAsTheRulesSay) {
    const std::string manifest = at(kGood, "/files/update.json");
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::string result;  // "update", "none", or the start of the error
    };
    const Case cases[] = {
        {"204", {at(kGood, "/status/204"), manifest}, "none"},
        {"404", {at(kGood, "/status/404")}, "Could not fetch a valid release JSON from the remote"},
        {"500, then a manifest", {at(kGood, "/status/500"), manifest}, "update"},
        {"an HTML page", {at(kGood, "/files/maintenance.html"), manifest}, "error decoding response body: "},
        {"invalid manifest", {at(kGood, "/files/invalid.json")}, "missing field `url` of platform \"linux-x86_64\""},
        {"first unreachable", {at(kClosed, "/files/update.json"), manifest}, "update"},
        {"only unreachable", {at(kClosed, "/x")}, "error sending request for url (https://127.0.0.1:47519/x): "},
        {"a redirect", {at(kGood, "/redirect/3/files/update.json")}, "update"},
        {"ten redirects, the most followed", {at(kGood, "/redirect/10/files/update.json")}, "update"},
        {"too many redirects", {at(kGood, "/redirect/11/files/update.json")},
         "error sending request for url (https://127.0.0.1:47511/redirect/11/files/update.json): too many redirects "
         "(more than 10)"},
        {"redirect to plain http", {at(kGood, "/redirect-to?http://127.0.0.1:47515/files/update.json")},
         "error sending request for url (https://127.0.0.1:47511/redirect-to?http://127.0.0.1:47515/files/update.json): "
         "a redirect led to http://127.0.0.1:47515/files/update.json, which is not https"},
        {"slow but sending", {at(kGood, "/slow/20/update.json")}, "update"},
        {"endless body", {at(kGood, "/endless")}, "the update endpoint's answer is larger than 1048576 bytes"},
        {"giant header", {at(kGood, "/big-header")},
         "error sending request for url (https://127.0.0.1:47511/big-header): the answer's headers are larger than "
         "65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check(settings(c.endpoints));
        if (c.result == "update") {
            ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().message);
        } else if (c.result == "none") {
            ASSERT_TRUE(result && !*result) << (result ? "an update" : result.error().message);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message.rfind(c.result, 0), 0u) << result.error().message;
        }
    }
}

TEST_F(UpdateCheckTest, CertificatesAreCheckedUnlessADangerousSwitchSaysOtherwise) {
    const std::string path = "/files/update.json";
    EXPECT_NE(error_of(settings({at(kExpired, path)})).find("certificate has expired"), std::string::npos);
    EXPECT_NE(error_of(settings({at(kOtherHost, path)})).find("127.0.0.1"), std::string::npos);
    EXPECT_NE(error_of(settings({at(kUntrusted, path)})).find("certificate"), std::string::npos);
    EXPECT_NE(error_of(settings({at(kPlain, path)})).find("the address does not use https"), std::string::npos);

    Settings certs = settings({at(kExpired, path), at(kUntrusted, path)});
    certs.dangerous_accept_invalid_certs = true;
    certs.endpoints = {at(kUntrusted, path)};
    EXPECT_TRUE(check(certs).value_or(std::nullopt));
    certs.endpoints = {at(kExpired, path)};
    EXPECT_TRUE(check(certs).value_or(std::nullopt));

    Settings hosts = settings({at(kOtherHost, path)});
    hosts.dangerous_accept_invalid_hostnames = true;
    EXPECT_TRUE(check(hosts).value_or(std::nullopt));
    hosts.endpoints = {at(kUntrusted, path)};  // the host switch alone trusts no stranger
    EXPECT_FALSE(check(hosts));

    Settings plain = settings({at(kPlain, path)});
    plain.dangerous_insecure_transport_protocol = true;
    EXPECT_TRUE(check(plain).value_or(std::nullopt));
}

// What the client's failures say: the request's address, the words every
// HttpClient uses for that failure (tests/windows/http_client_test.cpp
// expects the same), then libcurl's own where it has any. A request that is
// refused before sending, or whose TLS handshake fails, reaches no handler.
TEST_F(UpdateCheckTest, ClientFailuresNameTheAddressInTheCommonWords) {
    struct Sink final : HttpResponseSink {
        Status head(const HttpResponseHead&) override { return {}; }
        Status body(std::string_view) override { return {}; }
    };
    struct Case {
        const char* name;
        HttpRequest request;
        std::string what;  // after "error sending request for url (<url>): "
        bool system_words;  // libcurl's words follow after ": "
    };
    auto request = [](std::string url, HttpTlsOptions tls = {}, std::vector<HttpHeader> headers = {}) {
        HttpRequest r;
        r.url = std::move(url);
        r.tls = tls;
        r.headers = std::move(headers);
        return r;
    };
    const Case cases[] = {
        {"nothing listens", request(at(kClosed, "/x")),
         "could not connect to the server (connection refused or unreachable)", true},
        {"expired certificate", request(at(kExpired, "/files/update.json?expired")), "TLS handshake failed", true},
        {"TLS 1.1 only", request(at(kTls11, "/files/update.json?tls11")), "TLS handshake failed", true},
        // The version is no certificate check: letting certificates through
        // does not let TLS 1.1 through.
        {"TLS 1.1 only, any certificate", request(at(kTls11, "/files/update.json?tls11-any"), {true, true}),
         "TLS handshake failed", true},
        {"plain http", request(at(kPlain, "/files/update.json?plain")), "the address does not use https", false},
        {"ftp", request("ftp://127.0.0.1:47511/files/update.json"), "not an http or https address", false},
        {"header with a line break",
         request(at(kGood, "/files/update.json?injected"), {}, {{"Accept", "application/json\r\nX-Injected: 1"}}),
         "a request header has no name or holds a line break or NUL character", false},
        {"header name with a colon", request(at(kGood, "/files/update.json?colon"), {}, {{"X-A: b", "c"}}),
         "a request header has no name or holds a line break or NUL character", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        auto got = http_->get(c.request, sink);
        ASSERT_FALSE(got);
        const std::string expected = "error sending request for url (" + c.request.url + "): " + c.what;
        if (c.system_words) {
            EXPECT_EQ(got.error().message.rfind(expected + ": ", 0), 0u) << got.error().message;
            EXPECT_GT(got.error().message.size(), expected.size() + 2) << got.error().message;
        } else {
            EXPECT_EQ(got.error().message, expected);
        }
    }
    for (const auto& r : server_->requests()) {
        const std::string path = r["path"];
        for (const char* refused : {"?expired", "?tls11", "?tls11-any", "?plain", "?injected", "?colon"})
            EXPECT_FALSE(path.ends_with(refused)) << path;
    }
}

// The client itself: a stall ends the transfer, a sink's error stops it and
// comes back as it is.
TEST_F(UpdateCheckTest, ClientGivesUpOnAStallAndStopsWhenTheSinkSaysSo) {
    struct Sink final : HttpResponseSink {
        int heads = 0;
        std::size_t bytes = 0;
        std::optional<std::uint64_t> length;
        std::size_t stop_after = SIZE_MAX;
        Status head(const HttpResponseHead& h) override {
            ++heads;
            length = h.content_length;
            return {};
        }
        Status body(std::string_view b) override {
            bytes += b.size();
            if (bytes > stop_after) return fail("enough");
            return {};
        }
    };
    HttpRequest stall;
    stall.url = at(kGood, "/stall");
    stall.stall_limit = 1s;
    Sink sink;
    auto stalled = http_->get(stall, sink);
    ASSERT_FALSE(stalled);
    // The head came, then nothing: the body's read is what timed out.
    EXPECT_EQ(stalled.error().message.rfind("error reading response body for url (https://127.0.0.1:47511/stall): "
                                            "operation timed out (nothing received for 1 s): ",
                                            0),
              0u)
        << stalled.error().message;
    EXPECT_EQ(sink.length, 100u);

    Sink stopping;
    stopping.stop_after = 1;
    HttpRequest endless;
    endless.url = at(kGood, "/endless");
    auto stopped = http_->get(endless, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "enough");
    EXPECT_EQ(stopping.heads, 1);
}

} // namespace
} // namespace velmora
