// desktop_notify attached to the real bridge: what a production page's call
// hands to the Notifier, and what the page gets back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/command_bridge.hpp"
#include "notify/desktop_notify.hpp"
#include "platform/fakes/fake_notifier.hpp"

namespace velmora::notify {
namespace {

using fakes::FakeNotifier;
using nlohmann::json;
using Call = FakeNotifier::Call;

// Each test builds a Rig, which registers the command on a real bridge and points it at a fake
// notifier. JSON arguments go in through Rig::notify, and the test then looks at both ends: the
// answer the bridge gives back and the calls the fake recorded. The key must be the same at the
// bridge's creation and in the call.
const std::string kKey = "Zq8Lr2vN5xW0tY7bK4cH1mP6";

struct Rig {
    FakeNotifier notifier;
    // Declared after notifier, so the bridge and the command registered in it are destroyed before
    // the notifier is. The lambda uses EXPECT_TRUE because an ASSERT macro cannot return from a
    // function that yields a value.
    bridge::CommandBridge bridge = [] {
        auto made = bridge::CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"});
        EXPECT_TRUE(made);
        return std::move(*made);
    }();

    Rig() { EXPECT_TRUE(bridge.add_command(bridge::kDesktopNotifyShape, desktop_notify_command(notifier))); }

    // Calls as a page below the second origin the bridge was created with. The outer optional is
    // empty when the bridge drops the call, which is a different result from an error answer.
    bridge::BridgeAnswer notify(std::string args_json) {
        auto answer = bridge.handle(bridge::BridgeCall{kKey, "https://app.velmora.example/inbox", true, "main",
                                                       "desktop_notify", bridge::JsonArguments{std::move(args_json)}});
        EXPECT_TRUE(answer.has_value()) << "the call was dropped";
        // Avoids reading an empty optional after a drop; the string differs from the null that a
        // successful call must answer.
        return answer.value_or(bridge::BridgeAnswer(json("dropped")));
    }
};

struct Case {
    const char* args;
    std::optional<Call> shown;  // nothing: no notification
};

TEST(DesktopNotify, AnswersNullAndShowsThePreparedTexts) {
    const std::vector<Case> cases = {
        {R"({"title":"  Lab results  ","body":"  Ready for Anna.\n"})", Call{"Lab results", "Ready for Anna."}},
        {R"({"title":"Lab results"})", Call{"Lab results", std::nullopt}},
        {R"({"title":"Lab results","body":null})", Call{"Lab results", std::nullopt}},
        {R"({"title":"Lab results","body":" \n\u3000\t"})", Call{"Lab results", std::nullopt}},
        // Markup is the transport's to escape; the texts stay as written.
        {R"({"title":"<b>A & B</b>","body":"x<y"})", Call{"<b>A & B</b>", "x<y"}},
        // A blank title shows nothing and is still a success.
        {R"({"title":" \r\n\t\u2028 ","body":"has a body"})", std::nullopt},
        {R"({"title":""})", std::nullopt},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto answer = rig.notify(c.args);
        ASSERT_TRUE(answer) << c.args << ": " << answer.error().message;
        EXPECT_EQ(*answer, json(nullptr)) << c.args;
        // Stays empty for a blank title, so the comparison also proves that nothing was recorded.
        std::vector<Call> expected;
        if (c.shown) expected.push_back(*c.shown);
        EXPECT_EQ(rig.notifier.calls(), expected) << c.args;
    }
}

TEST(DesktopNotify, LongTextsReachTheNotifierCut) {
    Rig rig;
    const std::string title(130, 't');
    const std::string body(300, 'b');
    // The ten leading spaces show the order: trimming first leaves 130 letters to cut to 120,
    // while cutting first would leave only 110.
    ASSERT_TRUE(rig.notify(json{{"title", std::string(10, ' ') + title}, {"body", body}}.dump()));
    EXPECT_EQ(rig.notifier.calls(), (std::vector<Call>{{title.substr(0, 120), body.substr(0, 240)}}));
}

TEST(DesktopNotify, ArgumentErrorsRejectWithoutANotification) {
    // The title is missing, null or a number, then the body is a number. A null body is absent
    // from this list because it counts as no body.
    for (const char* args : {R"({"body":"b"})", R"({"title":null})", R"({"title":7})", R"({"title":"T","body":1})"}) {
        Rig rig;
        auto answer = rig.notify(args);
        ASSERT_FALSE(answer) << args;
        EXPECT_TRUE(answer.error().message.starts_with("invalid args `")) << answer.error().message;
        EXPECT_TRUE(rig.notifier.calls().empty()) << args;
    }
}

TEST(DesktopNotify, RejectsWithTheNotifiersOwnText) {
    Rig rig;
    rig.notifier.fail_with = "The specified path is invalid. (os error 161)";
    auto answer = rig.notify(R"({"title":"T"})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "The specified path is invalid. (os error 161)");
    // The failed attempt is still recorded, once, so the command does not retry.
    EXPECT_EQ(rig.notifier.calls().size(), 1u);
}

} // namespace
} // namespace velmora::notify
