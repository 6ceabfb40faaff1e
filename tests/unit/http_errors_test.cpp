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
        EXPECT_EQ(http_error(request, {HttpFailure::Other, c.stage, "why", {}}).message, c.expected) << c.url;
    }
}

} // namespace
} // namespace velmora
