// The hand-over between the web view's page calls and the command bridge.
#include <gtest/gtest.h>

#include "bridge/page_call_adapter.hpp"

namespace velmora::bridge {
namespace {

TEST(BridgePageCall, CallsReachTheBridgeWithTheirPayloadAndAnswerAsReplies) {
    auto bridge = CommandBridge::create({"k3y", "velmora://app", "https://app.velmora.example"});
    ASSERT_TRUE(bridge);
    std::string seen_vault;
    ASSERT_TRUE(bridge->add_command(kDowntimeSecretDeleteShape, [&](const CommandArguments& args) -> Result<nlohmann::json> {
        seen_vault = args.string(kVaultIdKey);
        // A result may echo page text that is not UTF-8; the reply must not throw.
        return nlohmann::json(std::string("\xff\xfe ok"));
    }));
    PageCallHandler handler = make_page_call_handler(*bridge);

    PageCall call;
    call.key = "k3y";
    call.page_url = "https://app.velmora.example/downtime";
    call.window_label = "main";
    call.command = "downtime_secret_delete";
    call.payload = PageCall::Payload::Json;
    call.payload_text = R"({"vaultId":"clinic-7"})";
    auto reply = handler(call);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(seen_vault, "clinic-7");
    EXPECT_EQ(reply->text, "\"\xEF\xBF\xBD\xEF\xBF\xBD ok\"");

    // Bytes instead of an argument object.
    call.payload = PageCall::Payload::Bytes;
    reply = handler(call);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->text,
              "invalid args `vaultId` for command `downtime_secret_delete`: command downtime_secret_delete "
              "expected a value for key vaultId but the IPC call used a bytes payload");

    // A wrong key: dropped, nothing to send back.
    call.key = "guess";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler(call));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[bridge] dropped a call without a valid key\n");
}

} // namespace
} // namespace velmora::bridge
