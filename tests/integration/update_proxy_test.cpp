// The libcurl client behind the proxy the system names, with real parts: GIO's
// default proxy resolver reading the http_proxy/https_proxy/no_proxy
// environment (glib-networking), a real loopback proxy that tunnels and
// records every tunnel (tests/support/connect_proxy.py), and the update
// server over TLS with certificates of a test CA. The desktop's proxy
// settings have a test of their own (update_proxy_desktop_test.cpp): GIO
// picks its resolver once per process.
#include <cstdlib>
#include <initializer_list>
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/http_client.hpp"
#include "platform/linux/proxy_choice.hpp"
#include "support/connect_proxy.hpp"
#include "support/signed_update.hpp"

namespace velmora {
namespace {

using linux_platform::CurlHttpClient;
using linux_platform::ProxyRoute;
using testing_support::ConnectProxy;
using testing_support::SignedUpdate;

constexpr int kServer = 47561, kUntrusted = 47562;
// The proxy's listeners, in the order they are made: one per behaviour, and
// a port where nothing listens.
enum Listener : std::size_t { kOpen, kAuth, kForbid, kClose, kSocks, kDown };
constexpr const char* kUser = "clinic-desk";
constexpr const char* kSecret = "s3cr@t-pass";

std::string at(const std::string& host, int port, const std::string& path = "/files/update.json") {
    return "https://" + host + ":" + std::to_string(port) + path;
}
std::string target(int port, const std::string& host = "localhost") { return host + ":" + std::to_string(port); }

// The proxy variables for one case; those not named are unset, and all are
// unset again afterwards (tests/session.sh starts every test without them).
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
        clear();
        for (const auto& [name, value] : values) setenv(name, value.c_str(), 1);
    }
    ~ProxyEnvironment() { clear(); }

private:
    static void clear() {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
            unsetenv(name);
    }
};

class UpdateProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        update_ = new SignedUpdate("localhost", kServer, kUntrusted);
        proxy_ = new ConnectProxy({{"open"},
                                   {"auth", std::string(kUser) + ":" + kSecret},
                                   {"forbid"},
                                   {"close"},
                                   {"socks5"},
                                   {"down"}});
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete update_;
    }

    static int port(Listener l) { return proxy_->port(l); }
    static std::string named(Listener l) { return "the proxy " + proxy_->address(l); }
    static std::string proxy(Listener l, const std::string& scheme = "http") {
        return scheme + "://" + proxy_->address(l);
    }
    static std::vector<std::string> tunnels(Listener l) { return proxy_->targets(port(l)); }

    // Requests the update server saw whose path starts with `path`.
    static std::size_t served(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : update_->server().requests())
            if (r.value("path", "").rfind(path, 0) == 0) ++n;
        return n;
    }

    static SignedUpdate* update_;
    static ConnectProxy* proxy_;
};

SignedUpdate* UpdateProxyTest::update_ = nullptr;
ConnectProxy* UpdateProxyTest::proxy_ = nullptr;

TEST(ProxyRoute, ReadsTheResolversAnswersAsLibcurlNeedsThem) {
    struct Case {
        const char* answer;
        std::optional<ProxyRoute::Kind> kind;  // nothing: not usable
        std::string shown;
        std::string user, password;
    };
    using K = ProxyRoute::Kind;
    const Case cases[] = {
        {"direct://", K::Direct, "", "", ""},
        {"http://127.0.0.1:3128", K::Http, "127.0.0.1:3128", "", ""},
        // Credentials decoded; only host and port are ever shown.
        {"http://clinic%20desk:p%40ss%3Aw@proxy.example:8080", K::Http, "proxy.example:8080", "clinic desk", "p@ss:w"},
        {"http://proxy.example", K::Http, "proxy.example:80", "", ""},
        {"HTTPS://proxy.example", K::Https, "proxy.example:443", "", ""},
        {"socks5://[::1]:1080", K::Socks5, "[::1]:1080", "", ""},
        {"socks://proxy.example", K::Socks5, "proxy.example:1080", "", ""},
        {"socks4a://proxy.example:9", K::Socks4a, "proxy.example:9", "", ""},
        {"socks4://proxy.example:9", K::Socks4, "proxy.example:9", "", ""},
        {"ftp://proxy.example:21", std::nullopt, "", "", ""},
        {"http://", std::nullopt, "", "", ""},
        {"not a uri", std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto route = linux_platform::proxy_route(c.answer);
        ASSERT_EQ(route.has_value(), c.kind.has_value());
        if (!route) continue;
        EXPECT_EQ(route->kind, *c.kind);
        EXPECT_EQ(route->shown(), c.shown);
        EXPECT_EQ(route->user, c.user);
        EXPECT_EQ(route->password, c.password);
    }
}

// The check, its redirect hop and the download all go through the proxy
// https_proxy names; the bytes that arrive are the signed package, verified
// against the update server's own certificate through the tunnel. The
// client used to turn every proxy off, so updates went around a proxy the
// network requires and failed there for ever.
TEST_F(UpdateProxyTest, CheckAndDownloadGoThroughTheProxyTheEnvironmentNamesNotAroundIt) {
    ProxyEnvironment env({{"https_proxy", proxy(kOpen)}});
    const std::size_t before = tunnels(kOpen).size();
    auto fetched = update_->fetch(update_->client(), {at("localhost", kServer, "/redirect/1/files/update.json")});
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(*fetched, update_->package());
    // The redirect and the manifest share one tunnel (the connection is
    // kept for the next hop); the package has its own.
    const auto seen = tunnels(kOpen);
    ASSERT_EQ(seen.size() - before, 2u);
    for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i], target(kServer));
}

// Each hop asks anew: a host no_proxy names goes straight, and its redirect
// to a host the proxy serves goes through the proxy.
TEST_F(UpdateProxyTest, AHostTheBypassListNamesGoesStraightHopByHop) {
    ProxyEnvironment env({{"https_proxy", proxy(kOpen)}, {"no_proxy", "localhost"}});
    const std::size_t before = tunnels(kOpen).size();
    const std::size_t manifests = served("/files/update.json");
    auto fetched = update_->fetch(update_->client(), {at("localhost", kServer)});
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(tunnels(kOpen).size(), before);
    EXPECT_EQ(served("/files/update.json"), manifests + 1);

    auto bounced = update_->fetch(
        update_->client(), {at("localhost", kServer, "/redirect-to?https://127.0.0.1:" + std::to_string(kServer) + "/files/update.json")});
    ASSERT_TRUE(bounced) << bounced.error().message;
    const auto seen = tunnels(kOpen);
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), target(kServer, "127.0.0.1"));
}

// A proxy that refuses is the check's transport error, naming the proxy and
// what it said; the check goes on to the next endpoint (here one no_proxy
// sends straight). Credentials written in the setting never show.
TEST_F(UpdateProxyTest, AProxyThatRefusesIsAnErrorThatNamesItAndTheNextEndpointIsAsked) {
    struct Case {
        const char* name;
        std::string https_proxy;
        std::string what;  // after "error sending request for url (<url>): "
    };
    const std::string wrong = std::string("http://") + kUser + ":wrong%20" + kSecret + "@" + proxy_->address(kAuth);
    const Case cases[] = {
        {"nothing listens", proxy(kDown),
         "could not connect to " + named(kDown) + " (connection refused or unreachable): "},
        {"407 without credentials", proxy(kAuth),
         named(kAuth) + " refused to carry the request: 407 Proxy Authentication Required"},
        {"407 with the wrong ones", wrong,
         named(kAuth) + " refused to carry the request: 407 Proxy Authentication Required"},
        {"403", proxy(kForbid), named(kForbid) + " refused to carry the request: 403 Forbidden"},
        {"closed without a word", proxy(kClose), named(kClose) + " closed the connection without answering: "},
    };
    const std::string first = at("127.0.0.1", kServer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env({{"https_proxy", c.https_proxy}, {"no_proxy", "localhost"}});
        auto alone = update_->fetch(update_->client(), {first});
        ASSERT_FALSE(alone);
        const std::string expected = "error sending request for url (" + first + "): " + c.what;
        EXPECT_EQ(alone.error().message.substr(0, expected.size()), expected) << alone.error().message;
        EXPECT_EQ(alone.error().message.find("wrong"), std::string::npos) << alone.error().message;
        EXPECT_EQ(alone.error().message.find(kUser), std::string::npos) << alone.error().message;

        const std::size_t manifests = served("/files/update.json");
        auto fetched = update_->fetch(update_->client(), {first, at("localhost", kServer)});
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(served("/files/update.json"), manifests + 1);
    }
}

TEST_F(UpdateProxyTest, CredentialsInTheSettingSignInToTheProxy) {
    ProxyEnvironment env({{"https_proxy", std::string("http://") + kUser + ":s3cr%40t-pass@" + proxy_->address(kAuth)}});
    auto fetched = update_->fetch(update_->client(), {at("localhost", kServer)});
    ASSERT_TRUE(fetched) << fetched.error().message;
    const auto requests = proxy_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["port"], port(kAuth));
    EXPECT_EQ(requests.back()["authorized"], true);
    EXPECT_EQ(requests.back()["answer"], 200);
}

// SOCKS with the server's name resolved by the proxy, not here.
TEST_F(UpdateProxyTest, SocksCarriesTheServersNameForTheProxyToResolve) {
    ProxyEnvironment env({{"https_proxy", proxy(kSocks, "socks5")}});
    auto fetched = update_->fetch(update_->client(), {at("localhost", kServer)});
    ASSERT_TRUE(fetched) << fetched.error().message;
    const auto requests = proxy_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["kind"], "socks5");
    EXPECT_EQ(requests.back()["address_type"], "name");
    EXPECT_EQ(requests.back()["target"], target(kServer));

    // Its refusal names it too.
    HttpRequest request;
    request.url = at("localhost", port(kDown));
    struct Sink final : HttpResponseSink {
        Status head(const HttpResponseHead&) override { return {}; }
        Status body(std::string_view) override { return {}; }
    } sink;
    auto refused = update_->client().get(request, sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "error sending request for url (" + request.url +
                  "): " + named(kSocks) + " refused to carry the request: connection refused by the server");
}

// TLS stays between the client and the server: behind the proxy a
// certificate nobody trusts is refused as it is without one.
TEST_F(UpdateProxyTest, AnUntrustedCertificateBehindTheProxyIsStillRefused) {
    ProxyEnvironment env({{"https_proxy", proxy(kOpen)}});
    auto refused = update_->fetch(update_->client(), {at("localhost", kUntrusted)});
    ASSERT_FALSE(refused);
    const std::string expected = "error sending request for url (" + at("localhost", kUntrusted) +
                                 "): TLS handshake failed (through " + named(kOpen) + "): ";
    EXPECT_EQ(refused.error().message.substr(0, expected.size()), expected) << refused.error().message;
    EXPECT_EQ(tunnels(kOpen).back(), target(kUntrusted));
    for (const auto& r : update_->server().requests()) EXPECT_NE(r["headers"].value("Host", ""), target(kUntrusted));
}

// The resolver may give several answers (a PAC file's "PROXY a; PROXY b;
// DIRECT"): the first that reaches its proxy carries the request. The
// lookup is replaced here to give such lists; the proxies are real.
TEST_F(UpdateProxyTest, TheFirstAnswerThatConnectsCarriesTheRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string result;  // "ok", or the error after "error sending request for url (<url>): "
        std::optional<Listener> carried_by;  // the listener whose log grows, if any
    };
    const Case cases[] = {
        {"down, then open", {proxy(kDown), proxy(kOpen), "direct://"}, "ok", kOpen},
        {"down, then SOCKS", {proxy(kDown), proxy(kSocks, "socks5")}, "ok", kSocks},
        {"down, then straight", {proxy(kDown), "direct://"}, "ok", std::nullopt},
        {"an unusable kind is passed over", {"ftp://127.0.0.1:21", proxy(kOpen)}, "ok", kOpen},
        // A proxy that answered decides, even when others are left.
        {"down, then refusing", {proxy(kDown), proxy(kForbid), proxy(kOpen)},
         named(kForbid) + " refused to carry the request: 403 Forbidden", kForbid},
        // None reached: the first one's failure is told.
        {"all down", {proxy(kDown), proxy(kDown, "socks5")},
         "could not connect to " + named(kDown) + " (connection refused or unreachable): ", std::nullopt},
        {"nothing usable", {"ftp://user:secret@127.0.0.1:21"},
         "the system's proxy settings for this address cannot be used: no proxy of a kind this client can use (ftp)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CurlHttpClient client(update_->ca().ca_cert(), [&](const std::string&) -> Result<std::vector<std::string>> {
            return c.answers;
        });
        const std::size_t before = c.carried_by ? tunnels(*c.carried_by).size() : 0;
        const std::size_t manifests = served("/files/update.json");
        auto fetched = update_->fetch(client, {at("localhost", kServer)});
        if (c.result == "ok") {
            ASSERT_TRUE(fetched) << fetched.error().message;
            EXPECT_EQ(served("/files/update.json"), manifests + 1);
        } else {
            ASSERT_FALSE(fetched);
            const std::string expected = "error sending request for url (" + at("localhost", kServer) + "): " + c.result;
            EXPECT_EQ(fetched.error().message.substr(0, expected.size()), expected) << fetched.error().message;
        }
        if (c.carried_by) {
            EXPECT_GT(tunnels(*c.carried_by).size(), before);
        }
    }

    CurlHttpClient broken(update_->ca().ca_cert(), [](const std::string&) -> Result<std::vector<std::string>> {
        return fail("Proxy resolver internal error");
    });
    auto failed = update_->fetch(broken, {at("localhost", kServer)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "error sending request for url (" + at("localhost", kServer) +
                                          "): the system's proxy settings for this address cannot be used: Proxy "
                                          "resolver internal error");
}

} // namespace
} // namespace velmora
