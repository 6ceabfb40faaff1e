// The libcurl client follows the desktop's proxy settings: GIO's default
// resolver on a GNOME desktop is glib-networking's, which reads the
// org.gnome.system.proxy settings. They are written here to a private
// GSettings backend (the in-memory one), never to the user's; the proxy is
// the real recording one of tests/support/connect_proxy.py.
#include <cstdlib>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/http_client.hpp"
#include "support/connect_proxy.hpp"
#include "support/signed_update.hpp"

namespace velmora {
namespace {

using linux_platform::CurlHttpClient;
using linux_platform::GObjectPtr;
using testing_support::ConnectProxy;
using testing_support::SignedUpdate;

constexpr int kServer = 47571, kUntrusted = 47572;
enum Listener : std::size_t { kOpen, kSocks };  // the proxy's, in the order they are made

std::string at(const std::string& host) { return "https://" + host + ":" + std::to_string(kServer) + "/files/update.json"; }

class DesktopProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before anything asks GIO for its resolver: it is chosen once.
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // The manifest names the package at 127.0.0.1, which the settings
        // below send through the proxy (they leave out localhost at most).
        update_ = new SignedUpdate("127.0.0.1", kServer, kUntrusted);
        proxy_ = new ConnectProxy({{"open"}, {"socks5"}});
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete update_;
    }

    void SetUp() override {
        proxy_settings_.reset(g_settings_new("org.gnome.system.proxy"));
        https_settings_.reset(g_settings_new("org.gnome.system.proxy.https"));
        socks_settings_.reset(g_settings_new("org.gnome.system.proxy.socks"));
    }
    void TearDown() override {
        for (const char* key : {"mode", "ignore-hosts"}) g_settings_reset(proxy_settings_.get(), key);
        for (GSettings* s : {https_settings_.get(), socks_settings_.get()})
            for (const char* key : {"host", "port"}) g_settings_reset(s, key);
    }

    static std::vector<std::string> tunnels(Listener l) { return proxy_->targets(proxy_->port(l)); }

    // "manual" with `https` and `socks` proxies (nothing: none).
    void manual(std::optional<Listener> https, std::optional<Listener> socks, std::vector<const char*> ignore) {
        const int https_port = https ? proxy_->port(*https) : 0;
        const int socks_port = socks ? proxy_->port(*socks) : 0;
        ignore.push_back(nullptr);
        g_settings_set_strv(proxy_settings_.get(), "ignore-hosts", ignore.data());
        g_settings_set_string(https_settings_.get(), "host", https_port ? "127.0.0.1" : "");
        g_settings_set_int(https_settings_.get(), "port", https_port);
        g_settings_set_string(socks_settings_.get(), "host", socks_port ? "127.0.0.1" : "");
        g_settings_set_int(socks_settings_.get(), "port", socks_port);
        g_settings_set_string(proxy_settings_.get(), "mode", "manual");
    }

    static SignedUpdate* update_;
    static ConnectProxy* proxy_;
    GObjectPtr<GSettings> proxy_settings_, https_settings_, socks_settings_;
};

SignedUpdate* DesktopProxyTest::update_ = nullptr;
ConnectProxy* DesktopProxyTest::proxy_ = nullptr;

TEST_F(DesktopProxyTest, TheDesktopsResolverIsTheOneAsked) {
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "GProxyResolverGnome")
        << "glib-networking's GNOME proxy resolver is missing (scripts/install-deps.sh installs it)";
}

// The settings are read at each request, as the user changes them.
TEST_F(DesktopProxyTest, CheckAndDownloadFollowTheSettingsAsTheyChange) {
    const std::string tunnel = "127.0.0.1:" + std::to_string(kServer);
    manual(kOpen, std::nullopt, {"localhost"});
    std::size_t before = tunnels(kOpen).size();
    auto through = update_->fetch(update_->client(), {at("127.0.0.1")});
    ASSERT_TRUE(through) << through.error().message;
    EXPECT_EQ(*through, update_->package());
    EXPECT_EQ(tunnels(kOpen).size(), before + 2);  // the manifest and the package
    EXPECT_EQ(tunnels(kOpen).back(), tunnel);

    // A host of the ignore list goes straight; the package's does not.
    before = tunnels(kOpen).size();
    auto mixed = update_->fetch(update_->client(), {at("localhost")});
    ASSERT_TRUE(mixed) << mixed.error().message;
    EXPECT_EQ(tunnels(kOpen).size(), before + 1);

    // Switched off: nothing goes through it.
    g_settings_set_string(proxy_settings_.get(), "mode", "none");
    before = tunnels(kOpen).size();
    auto straight = update_->fetch(update_->client(), {at("127.0.0.1")});
    ASSERT_TRUE(straight) << straight.error().message;
    EXPECT_EQ(tunnels(kOpen).size(), before);

    // A SOCKS host alone: SOCKS 5, the name left to the proxy.
    manual(std::nullopt, kSocks, {});
    auto socks = update_->fetch(update_->client(), {at("localhost")});
    ASSERT_TRUE(socks) << socks.error().message;
    const auto requests = proxy_->requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& check = requests[requests.size() - 2];
    EXPECT_EQ(check["kind"], "socks5");
    EXPECT_EQ(check["address_type"], "name");
    EXPECT_EQ(check["target"], "localhost:" + std::to_string(kServer));
}

TEST_F(DesktopProxyTest, AnUntrustedCertificateBehindTheProxyIsStillRefused) {
    manual(kOpen, std::nullopt, {});
    const std::string url = "https://localhost:" + std::to_string(kUntrusted) + "/files/update.json";
    auto refused = update_->fetch(update_->client(), {url});
    ASSERT_FALSE(refused);
    const std::string expected = "error sending request for url (" + url + "): TLS handshake failed (through the proxy " +
                                 proxy_->address(kOpen) + "): ";
    EXPECT_EQ(refused.error().message.substr(0, expected.size()), expected) << refused.error().message;
}

} // namespace
} // namespace velmora
