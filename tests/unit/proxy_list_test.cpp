// Windows' proxy lists and bypass lists as the WinHTTP client reads them
// where it picks the proxy itself.
#include <gtest/gtest.h>

#include "platform/proxy_list.hpp"

namespace velmora {
namespace {

using List = std::vector<std::string>;

// Each row gives a list as the system stores it, the address it is asked about and the expected
// result, for proxies_for here and for bypassed below. An empty result means no proxy applies,
// while an empty string inside it is a direct connection tried at that place in the order. Entries
// without a scheme serve every address, so "HTTPS=b:2;d:4" gives both for https.
TEST(ProxyList, GivesTheProxiesForTheAddressesScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        List proxies;
    };
    const Case cases[] = {
        {"proxy.clinic:3128", "https", {"proxy.clinic:3128"}},
        {"proxy.clinic", "https", {"proxy.clinic:80"}},
        {"a:1;b:2  c:3", "https", {"a:1", "b:2", "c:3"}},
        // Per scheme, as the Internet Settings write "one proxy per protocol".
        {"http=a:1;https=b:2;ftp=c:3", "https", {"b:2"}},
        {"http=a:1;https=b:2", "http", {"a:1"}},
        {"HTTPS=b:2;d:4", "https", {"b:2", "d:4"}},
        // Only other schemes named: straight.
        {"http=a:1;ftp=c:3", "https", {}},
        {"http://a:1; https=https://b:2/", "https", {"a:1", "b:2"}},
        {"[fd00::1]:3128;[fd00::2]", "https", {"[fd00::1]:3128", "[fd00::2]:80"}},
        // A PAC file's answer may end in going straight.
        {"a:1; DIRECT", "https", {"a:1", ""}},
        {"", "https", {}},
        {" ; ;", "https", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(proxies_for(c.list, c.scheme), c.proxies) << c.list << " for " << c.scheme;
}

TEST(ProxyList, TheBypassListSendsItsHostsStraight) {
    struct Case {
        const char* bypass;
        const char* scheme;
        const char* host;
        int port;
        bool straight;
    };
    const Case cases[] = {
        {"updates.velmora.example", "https", "updates.velmora.example", 443, true},
        {"updates.velmora.example", "https", "UPDATES.Velmora.Example", 443, true},
        {"updates.velmora.example", "https", "velmora.example", 443, false},
        {"*.velmora.example", "https", "updates.velmora.example", 443, true},
        {"*.velmora.example", "https", "velmora.example", 443, false},
        {"10.*;192.168.*", "https", "10.1.2.3", 443, true},
        {"10.*;192.168.*", "https", "110.1.2.3", 443, false},
        {"a.example, b.example  c.example", "https", "c.example", 443, true},
        {"<local>", "https", "intranet", 443, true},
        {"<local>", "https", "intranet.clinic", 443, false},
        {"<local>", "https", "127.0.0.1", 443, false},
        {"http://a.example", "https", "a.example", 443, false},
        {"https://a.example", "https", "a.example", 443, true},
        {"a.example:8443", "https", "a.example", 443, false},
        {"a.example:8443", "https", "a.example", 8443, true},
        {"*", "https", "anything.example", 443, true},
        {"", "https", "a.example", 443, false},
    };
    // The message rebuilds the address from its parts, since several rows share one bypass list.
    for (const auto& c : cases)
        EXPECT_EQ(bypassed(c.bypass, c.scheme, c.host, c.port), c.straight)
            << "\"" << c.bypass << "\" for " << c.scheme << "://" << c.host << ":" << c.port;
}

} // namespace
} // namespace velmora
