// What a failed request says: the lead by stage, the address shown on one
// line and without its user info.
#include <gtest/gtest.h>

#include "platform/http_errors.hpp"

namespace velmora {
namespace {

struct Case {
    const char* url;
    HttpStage stage;
    const char* expected;
};

TEST(HttpErrors, NameTheAddressWithoutItsUserInfo) {
    const Case cases[] = {
        {"https://updates.example/a?b#c", HttpStage::Request,
         "error sending request for url (https://updates.example/a?b#c): the transfer failed: why"},
        {"https://user:secret@updates.example/x", HttpStage::Request,
         "error sending request for url (https://***@updates.example/x): the transfer failed: why"},
        {"https://user:p%40ss:w@updates.example:8443", HttpStage::Body,
         "error reading response body for url (https://***@updates.example:8443): the transfer failed: why"},
        {"https://token@updates.example/x@y", HttpStage::Request,
         "error sending request for url (https://***@updates.example/x@y): the transfer failed: why"},
        {"https://user:pa/ss@updates.example/x", HttpStage::Request,
         "error sending request for url (https://***@updates.example/x): the transfer failed: why"},
        {"https://updates.example/a:b@c?d@e", HttpStage::Request,
         "error sending request for url (https://updates.example/a:b@c?d@e): the transfer failed: why"},
        {"https://updates.example/a@b", HttpStage::Request,
         "error sending request for url (https://updates.example/a@b): the transfer failed: why"},
        {"https://updates.example/\r\nX: y", HttpStage::Request,
         "error sending request for url (https://updates.example/%0D%0AX: y): the transfer failed: why"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.url;
        EXPECT_EQ(http_error(request, {HttpFailure::Other, c.stage, "why", {}, {}}).message, c.expected) << c.url;
    }
}

// A proxy is named by host and port alone, whatever a backend hands over;
// a failure that is not the proxy's says which proxy carried it.
TEST(HttpErrors, NameTheProxyWithoutCredentials) {
    struct ProxyCase {
        HttpFailure kind;
        const char* proxy;
        const char* detail;
        const char* expected;  // after "error sending request for url (https://u.example/): "
    };
    const ProxyCase cases[] = {
        {HttpFailure::ProxyCannotConnect, "10.0.0.1:3128", "refused",
         "could not connect to the proxy 10.0.0.1:3128 (connection refused or unreachable): refused"},
        {HttpFailure::ProxyCannotResolve, "proxy.clinic.example:8080", "",
         "the host name of the proxy proxy.clinic.example:8080 could not be resolved"},
        {HttpFailure::ProxyRefused, "[fd00::1]:3128", "407 Proxy Authentication Required",
         "the proxy [fd00::1]:3128 refused to carry the request: 407 Proxy Authentication Required"},
        {HttpFailure::ProxyClosed, "user:secret@10.0.0.1:3128", "",
         "the proxy 10.0.0.1:3128 closed the connection without answering"},
        // The system chose a proxy without saying which.
        {HttpFailure::ProxyRefused, "", "403 Forbidden", "the system's proxy refused to carry the request: 403 Forbidden"},
        {HttpFailure::ProxySettings, "", "no answer", "the system's proxy settings for this address cannot be used: no answer"},
        {HttpFailure::Tls, "10.0.0.1:3128", "unknown CA",
         "TLS handshake failed (through the proxy 10.0.0.1:3128): unknown CA"},
        {HttpFailure::Tls, "", "unknown CA", "TLS handshake failed: unknown CA"},
    };
    HttpRequest request;
    request.url = "https://u.example/";
    for (const ProxyCase& c : cases) {
        HttpFailureFacts facts{c.kind, HttpStage::Request, c.detail, {}, c.proxy};
        EXPECT_EQ(http_error(request, facts).message,
                  std::string("error sending request for url (https://u.example/): ") + c.expected)
            << c.proxy;
    }
}

} // namespace
} // namespace velmora
