// Calls through the whole bridge: key, page kind, grant, dispatch, arguments
// and run, with recording handlers attached to the five real command shapes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge_texts.hpp"
#include "bridge/command_bridge.hpp"

namespace velmora::bridge {
namespace {

using nlohmann::json;

// Mixed letter case matters: one of the bad keys further down differs from this one in the case of
// a single letter.
const std::string kKey = "Zq8Lr2vN5xW0tY7bK4cH1mP6";
const std::string kBuiltinPage = "velmora://app/index.html";
// Carries a path on purpose: grants go by origin, and the bridge is created with the origin alone.
const std::string kProductionPage = "https://app.velmora.example/downtime";
const std::string kOtherPage = "https://other.example/";

CommandBridge make_bridge() {
    auto bridge = CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"});
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(bridge) << bridge.error().message;
    return std::move(*bridge);
}

// The bridge with a handler on each of the five shapes that writes down the
// typed values it received and answers like the real command would.
struct Rig {
    // One entry per handler run, with the received values spelled out. The handlers capture this,
    // so a Rig must not be copied or moved after construction.
    std::vector<std::string> runs;
    CommandBridge bridge = make_bridge();

    Rig() {
        // The assertion sits in a lambda returning void because ASSERT_TRUE cannot be used
        // directly in a constructor. A failure leaves the lambda only, and the remaining handlers
        // are still added.
        auto add = [this](const CommandShape& shape, CommandHandler h) {
            ASSERT_TRUE(bridge.add_command(shape, std::move(h)));
        };
        add(kDesktopNotifyShape, [this](const CommandArguments& a) -> Result<json> {
            auto body = a.optional_string(kBodyKey);
            // Writes a marker when there is no body, so that an absent body and an empty one give
            // different records.
            runs.push_back("desktop_notify title=" + a.string(kTitleKey) +
                           " body=" + (body ? std::string(*body) : "<none>"));
            return json(nullptr);
        });
        add(kDowntimeIsProvisionedShape, [this](const CommandArguments&) -> Result<json> {
            runs.push_back("downtime_is_provisioned");
            return json(true);
        });
        add(kDowntimeSetProvisionedShape, [this](const CommandArguments& a) -> Result<json> {
            runs.push_back(std::string("downtime_set_provisioned provisioned=") +
                           (a.boolean(kProvisionedKey) ? "true" : "false"));
            return json(nullptr);
        });
        add(kDowntimeSecretGetShape, [this](const CommandArguments& a) -> Result<json> {
            runs.push_back("downtime_secret_get vaultId=" + a.string(kVaultIdKey) +
                           " create=" + (a.boolean(kCreateKey) ? "true" : "false"));
            // A fixed answer that the tests expect back unchanged, which shows that the handler's
            // value reaches the caller.
            return json(std::string(44, 'A'));
        });
        add(kDowntimeSecretDeleteShape, [this](const CommandArguments& a) -> Result<json> {
            runs.push_back("downtime_secret_delete vaultId=" + a.string(kVaultIdKey));
            return json(nullptr);
        });
    }
};

// Fills in a valid key, the top frame and the window "main", so a call passes every check that
// does not depend on page, command or payload. Tests that need a bad field change it afterwards,
// keeping the rest valid. The default payload, no arguments at all, is a separate case from an
// empty JSON object.
BridgeCall call(std::string page, std::string command, CallPayload payload = NoArguments{}) {
    return BridgeCall{kKey, std::move(page), true, "main", std::move(command), std::move(payload)};
}

// Takes raw text rather than a json value, so that malformed input can be sent too.
CallPayload args(std::string text) { return JsonArguments{std::move(text)}; }

// The name goes in unaltered; an empty one leaves two spaces in a row, as one of the cases spells
// out.
std::string refused(const std::string& command) {
    return "Command " + command + " not allowed by ACL";
}

// Arguments each command accepts, so that only the page decides the outcome.
CallPayload good_args(std::string_view command) {
    if (command == kDesktopNotify) return args(R"({"title":"T"})");
    if (command == kDowntimeSetProvisioned) return args(R"({"provisioned":true})");
    if (command == kDowntimeSecretGet) return args(R"({"vaultId":"a","create":false})");
    if (command == kDowntimeSecretDelete) return args(R"({"vaultId":"a"})");
    // Reached for the one command that declares no arguments.
    return NoArguments{};
}

// One call and its expected outcome. An engaged `resolves` means success even when it holds a JSON
// null, because the optional being set is what counts and not the value inside. Build cases with
// the two functions below, which keep `ran` filled for successes and empty for rejections.
struct Case {
    const char* name;
    BridgeCall call;
    std::optional<json> resolves;  // else rejects with `rejection`
    std::string rejection;
    std::string ran;  // what the command recorded; empty: no command code ran
};

Case resolves(const char* name, BridgeCall c, json value, std::string ran) {
    return {name, std::move(c), std::move(value), {}, std::move(ran)};
}
Case rejects(const char* name, BridgeCall c, std::string text) {
    return {name, std::move(c), std::nullopt, std::move(text), {}};
}

// The answer has two layers: an empty optional means the call was dropped without a reply, while
// an engaged one holds either a value or an error. Both are checked before being dereferenced. The
// record is cleared first, so one Rig can serve many cases in a row.
void check(Rig& rig, const Case& c) {
    SCOPED_TRACE(c.name);
    rig.runs.clear();
    std::optional<BridgeAnswer> answer = rig.bridge.handle(c.call);
    ASSERT_TRUE(answer.has_value()) << "dropped";
    if (c.resolves) {
        ASSERT_TRUE(answer->has_value()) << answer->error().message;
        EXPECT_EQ(**answer, *c.resolves);
        // Compares the whole list, so a command that ran twice fails as well as one that received
        // the wrong values.
        EXPECT_EQ(rig.runs, std::vector<std::string>{c.ran});
    } else {
        ASSERT_FALSE(answer->has_value()) << (*answer)->dump();
        EXPECT_EQ(answer->error().message, c.rejection);
        // Calling front() is fine here, since the message is evaluated only when the expectation
        // fails and the list is therefore not empty.
        EXPECT_TRUE(rig.runs.empty()) << "a refused or malformed call ran " << rig.runs.front();
    }
}

// The first rows vary page and name, the later ones the arguments. In the rows with usable grants,
// what decides is whether a value is present under the exact key and has the right type.
TEST(BridgeCall, AnswersEachCallByPageGrantAndArguments) {
    Rig rig;
    // Two parts: which argument of which command failed, then the reason. A missing key and a
    // wrong type share the first part and differ in the second.
    const std::string secret_get_missing_create =
        "invalid args `create` for command `downtime_secret_get`: "
        "command downtime_secret_get missing required key create";
    const std::string secret_get_missing_vault =
        "invalid args `vaultId` for command `downtime_secret_get`: "
        "command downtime_secret_get missing required key vaultId";
    // Arguments are taken in declared order and the first failure ends the call: with a numeric
    // vaultId and no create, the message is about vaultId. An array, a null, a bare string or no
    // payload all behave like an object lacking the key, so vaultId is reported missing. An
    // optional body may be absent or null, but a value of another type still rejects. A bytes
    // payload fails when the first argument is read, so a command that reads none runs normally.
    const std::vector<Case> cases = {
        resolves("start page asks whether downtime is provisioned",
                 call(kBuiltinPage, "downtime_is_provisioned"), true, "downtime_is_provisioned"),
        resolves("any built-in page, with an argument object it ignores",
                 call("velmora://app/other.html?x=1", "downtime_is_provisioned", args("{}")), true,
                 "downtime_is_provisioned"),
        rejects("production page may not ask whether provisioned",
                call(kProductionPage, "downtime_is_provisioned"), refused("downtime_is_provisioned")),
        resolves("production page gets a secret",
                 call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a","create":false})")),
                 std::string(44, 'A'), "downtime_secret_get vaultId=a create=false"),
        rejects("built-in page may not get a secret",
                call(kBuiltinPage, "downtime_secret_get", args(R"({"vaultId":"a","create":false})")),
                refused("downtime_secret_get")),
        rejects("built-in page may not notify",
                call(kBuiltinPage, "desktop_notify", args(R"({"title":"T"})")), refused("desktop_notify")),
        resolves("production page sets the flag",
                 call(kProductionPage, "downtime_set_provisioned", args(R"({"provisioned":false})")),
                 nullptr, "downtime_set_provisioned provisioned=false"),
        resolves("production page deletes a secret",
                 call(kProductionPage, "downtime_secret_delete", args(R"({"vaultId":"v-1"})")), nullptr,
                 "downtime_secret_delete vaultId=v-1"),
        rejects("a name that is none of the five is refused, not missing",
                call(kProductionPage, "downtime_secret_list"), refused("downtime_secret_list")),
        rejects("names are compared case-sensitively",
                call(kBuiltinPage, "Downtime_is_provisioned"), refused("Downtime_is_provisioned")),
        rejects("empty name", call(kProductionPage, ""), "Command  not allowed by ACL"),
        rejects("a name with a placeholder in it is echoed as it is",
                call(kProductionPage, "{command}"), refused("{command}")),

        rejects("create missing",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a"})")),
                secret_get_missing_create),
        rejects("vaultId spelled in lower case",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultid":"a","create":false})")),
                secret_get_missing_vault),
        rejects("the first failing argument ends the call",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":7})")),
                "invalid args `vaultId` for command `downtime_secret_get`: "
                "invalid type: integer 7, expected a string"),
        rejects("no argument object at all",
                call(kProductionPage, "downtime_secret_get"), secret_get_missing_vault),
        rejects("arguments that are an array",
                call(kProductionPage, "downtime_secret_get", args(R"(["a",false])")),
                secret_get_missing_vault),
        rejects("arguments that are null", call(kProductionPage, "downtime_secret_get", args("null")),
                secret_get_missing_vault),
        rejects("arguments that are a string",
                call(kProductionPage, "downtime_secret_get", args(R"("vaultId")")),
                secret_get_missing_vault),
        rejects("provisioned as a string",
                call(kProductionPage, "downtime_set_provisioned", args(R"({"provisioned":"yes"})")),
                "invalid args `provisioned` for command `downtime_set_provisioned`: "
                "invalid type: string \"yes\", expected a boolean"),
        rejects("provisioned null",
                call(kProductionPage, "downtime_set_provisioned", args(R"({"provisioned":null})")),
                "invalid args `provisioned` for command `downtime_set_provisioned`: "
                "invalid type: null, expected a boolean"),
        rejects("create as a number",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a","create":0})")),
                "invalid args `create` for command `downtime_secret_get`: "
                "invalid type: integer 0, expected a boolean"),
        rejects("title null",
                call(kProductionPage, "desktop_notify", args(R"({"title":null,"body":"b"})")),
                "invalid args `title` for command `desktop_notify`: invalid type: null, expected a string"),
        resolves("body null", call(kProductionPage, "desktop_notify", args(R"({"title":"T","body":null})")),
                 nullptr, "desktop_notify title=T body=<none>"),
        resolves("body absent", call(kProductionPage, "desktop_notify", args(R"({"title":"T"})")), nullptr,
                 "desktop_notify title=T body=<none>"),
        resolves("body given", call(kProductionPage, "desktop_notify", args(R"({"title":"T","body":"B"})")),
                 nullptr, "desktop_notify title=T body=B"),
        rejects("body of another type",
                call(kProductionPage, "desktop_notify", args(R"({"title":"T","body":{"x":1}})")),
                "invalid args `body` for command `desktop_notify`: invalid type: map, expected a string"),
        resolves("extra keys are ignored",
                 call(kProductionPage, "downtime_secret_get",
                      args(R"({"create":true,"extra":[1,2],"vaultId":"a","vaultid":5})")),
                 std::string(44, 'A'), "downtime_secret_get vaultId=a create=true"),
        rejects("bytes instead of an argument object",
                call(kProductionPage, "downtime_secret_get", BytesArguments{"\x01\x02"}),
                "invalid args `vaultId` for command `downtime_secret_get`: "
                "command downtime_secret_get expected a value for key vaultId but the IPC call used a "
                "bytes payload"),
        rejects("bytes, where the first argument is required and the second optional",
                call(kProductionPage, "desktop_notify", BytesArguments{"x"}),
                "invalid args `title` for command `desktop_notify`: "
                "command desktop_notify expected a value for key title but the IPC call used a "
                "bytes payload"),
        resolves("bytes to a command that reads no argument",
                 call(kBuiltinPage, "downtime_is_provisioned", BytesArguments{"x"}), true,
                 "downtime_is_provisioned"),
    };
    for (const Case& c : cases) check(rig, c);
}

// A grant needs origin, top frame and window label to match together. Five calls per command each
// break one of these, and all must give the same refusal text, so the page cannot learn which
// condition failed.
TEST(BridgeCall, PagesWithoutAGrantReachNoCommand) {
    Rig rig;
    for (const CommandShape& shape : kShellCommands) {
        std::string name(shape.name);
        BridgeCall other = call(kOtherPage, name, good_args(name));
        BridgeCall production_frame = call(kProductionPage, name, good_args(name));
        // The origin is still a granted one; being inside a sub-frame is enough to lose the grant.
        production_frame.is_top_frame = false;
        BridgeCall builtin_frame = call(kBuiltinPage, name, good_args(name));
        builtin_frame.is_top_frame = false;
        BridgeCall production_elsewhere = call(kProductionPage, name, good_args(name));
        production_elsewhere.window_label = "settings";
        BridgeCall builtin_elsewhere = call(kBuiltinPage, name, good_args(name));
        // Differs from the expected label in letter case alone, so labels have to be compared
        // exactly.
        builtin_elsewhere.window_label = "Main";

        check(rig, rejects("page of another origin", other, refused(name)));
        check(rig, rejects("sub-frame on the production origin", production_frame, refused(name)));
        check(rig, rejects("sub-frame on the built-in origin", builtin_frame, refused(name)));
        check(rig, rejects("production page in another window", production_elsewhere, refused(name)));
        check(rig, rejects("built-in page in another window", builtin_elsewhere, refused(name)));
    }
}

// Names with a prefix and separators are treated as one whole name and echoed complete. Five names
// on two pages give ten refusals, including on pages that hold grants for other commands.
TEST(BridgeCall, BuildingBlockCommandsAreRefusedWithTheFullName) {
    Rig rig;
    for (std::string name : {"plugin:opener|open_url", "plugin:window|show", "plugin:updater|check",
                             "plugin:notification|notify", "plugin:autostart|enable"})
        for (const std::string& page : {kBuiltinPage, kProductionPage})
            check(rig, rejects("building-block command", call(page, name, args(R"({"url":"x"})")),
                               refused(name)));
}

// No handlers are attached here, which separates the two outcomes for a command that cannot run: a
// granted name reports "not found", an ungranted one is refused.
TEST(BridgeCall, GrantedNameWithoutACommandIsNotFound) {
    CommandBridge bridge = make_bridge();
    auto answer = bridge.handle(call(kProductionPage, "desktop_notify", args(R"({"title":"T"})")));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, "Command desktop_notify not found");

    answer = bridge.handle(call(kBuiltinPage, "downtime_is_provisioned"));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, "Command downtime_is_provisioned not found");

    // The refusal comes first: ungranted names never reach dispatch.
    answer = bridge.handle(call(kBuiltinPage, "desktop_notify"));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, refused("desktop_notify"));
}

// The page receives no answer at all, not even a rejection; the single trace is a fixed stderr
// text that repeats nothing from the call.
TEST(BridgeCall, CallsWithoutTheKeyAreDroppedSilentlyToThePage) {
    Rig rig;
    // Near misses: empty, unrelated, one character short, one too long, one letter in the other
    // case, right length with wrong content, and the right key followed by a NUL byte. A
    // comparison that stops at the first NUL would accept that last one.
    const std::vector<std::string> bad_keys = {
        "", "wrong", kKey.substr(0, kKey.size() - 1), kKey + "x", "zq8Lr2vN5xW0tY7bK4cH1mP6",
        std::string(kKey.size(), 'A'), kKey + std::string(1, '\0'),
    };
    for (const std::string& key : bad_keys) {
        // PrintToString quotes and escapes the key, which keeps the empty one and the one ending
        // in NUL readable in a failure message.
        SCOPED_TRACE(testing::PrintToString(key));
        // A call the grants would let through, so only the key stops it.
        BridgeCall c = call(kBuiltinPage, "downtime_is_provisioned");
        c.key = key;
        testing::internal::CaptureStderr();
        std::optional<BridgeAnswer> answer = rig.bridge.handle(c);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(err, "[bridge] dropped a call without a valid key\n");
        EXPECT_TRUE(rig.runs.empty());
    }
}

// Page, name and arguments would each be turned down further on: an origin without grants, a name
// of 1,048,576 bytes and 100,000 unclosed brackets. The usual drop text and no answer show that
// the key settled the matter before any of them counted.
TEST(BridgeCall, TheKeyIsCheckedBeforeAnythingElse) {
    Rig rig;
    BridgeCall c = call(kOtherPage, std::string(1 << 20, 'n'), args(std::string(100000, '[')));
    c.key = "forged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.bridge.handle(c).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[bridge] dropped a call without a valid key\n");
}

// An error the command returns goes to the page word for word. An exception is caught at the
// bridge and replaced by one general text, so its own message stays inside the process.
TEST(BridgeCall, ACommandsOwnErrorOrFaultRejectsTheCall) {
    CommandBridge bridge = make_bridge();
    ASSERT_TRUE(bridge.add_command(kDowntimeSecretDeleteShape, [](const CommandArguments&) -> Result<json> {
        return fail("the secret could not be deleted");
    }));
    ASSERT_TRUE(bridge.add_command(kDowntimeSecretGetShape, [](const CommandArguments&) -> Result<json> {
        throw std::runtime_error("should not escape");
    }));
    ASSERT_TRUE(bridge.add_command(kDesktopNotifyShape, [](const CommandArguments& a) -> Result<json> {
        // Asks for a key that the command's shape does not declare, a mistake in the command
        // rather than in the call, so it ends in the general text and not in an "invalid args"
        // message.
        return json(a.string("not-declared"));
    }));

    auto answer = bridge.handle(call(kProductionPage, "downtime_secret_delete", args(R"({"vaultId":"a"})")));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, "the secret could not be deleted");

    answer = bridge.handle(call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a","create":true})")));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, kCommandFailedUnexpectedly);

    answer = bridge.handle(call(kProductionPage, "desktop_notify", args(R"({"title":"T"})")));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().message, kCommandFailedUnexpectedly);
}

// The argument text is judged as a whole before the command starts, so bad text stops even a
// command that takes no arguments. The grant still comes first: on a refused call the text plays
// no part.
TEST(BridgeCall, BadArgumentTextIsAnsweredWithoutRunningTheCommand) {
    Rig rig;
    // Well-formed JSON, 200,000 characters long, so its depth is the one thing wrong with it.
    const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
    // The same depth with objects: each level opens with five characters, giving 600,001 in total
    // with the inner 1 and the closing braces.
    const std::string deep_object = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += R"({"a":)";
        return s + "1" + std::string(100000, '}');
    }();
    // These two messages name no argument, because the failure concerns the text as a whole and no
    // argument has been looked up yet.
    const std::string not_json =
        "invalid args for command `downtime_secret_get`: the arguments are not valid JSON";
    const std::string too_deep =
        "invalid args for command `downtime_secret_get`: the arguments are nested too deeply";
    // 100,000 unclosed braces already break JSON syntax at the second character, yet the answer is
    // "nested too deeply", so depth is judged ahead of syntax. Among numbers, 1e400 exceeds the
    // range of a double and fails as JSON, 2^64 is kept as floating point, and 2^64 - 1 still
    // counts as an integer; the latter two fail only on type. In the last row vaultId ends in an
    // escaped backslash, so the quote after it really closes the string, and the 200,000 braces
    // inside x must not count as depth.
    const std::vector<Case> cases = {
        rejects("not JSON", call(kProductionPage, "downtime_secret_get", args("{vaultId: 'a'}")), not_json),
        rejects("empty text", call(kProductionPage, "downtime_secret_get", args("")), not_json),
        rejects("truncated", call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a")")),
                not_json),
        rejects("trailing garbage",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"a","create":true} x)")),
                not_json),
        rejects("invalid UTF-8 in a string",
                call(kProductionPage, "downtime_secret_get", args("{\"vaultId\":\"\xff\xfe\",\"create\":true}")),
                not_json),
        rejects("a lone surrogate escape",
                call(kProductionPage, "downtime_secret_get", args(R"({"vaultId":"\ud800","create":true})")),
                not_json),
        rejects("100,000 nested arrays", call(kProductionPage, "downtime_secret_get", args(deep_array)),
                too_deep),
        rejects("100,000 nested objects", call(kProductionPage, "downtime_secret_get", args(deep_object)),
                too_deep),
        rejects("100,000 unclosed brackets",
                call(kProductionPage, "downtime_secret_get", args(std::string(100000, '{'))), too_deep),
        rejects("text from a refused call is never read",
                call(kBuiltinPage, "desktop_notify", args(std::string(100000, '['))), refused("desktop_notify")),
        rejects("bad text to a command without arguments still runs nothing",
                call(kBuiltinPage, "downtime_is_provisioned", args("nope")),
                "invalid args for command `downtime_is_provisioned`: the arguments are not valid JSON"),
        rejects("number beyond the double range",
                call(kProductionPage, "downtime_set_provisioned", args(R"({"provisioned":1e400})")),
                "invalid args for command `downtime_set_provisioned`: the arguments are not valid JSON"),
        rejects("text after a NUL byte",
                call(kProductionPage, "downtime_secret_get",
                     args(std::string(R"({"vaultId":"a","create":true})") + '\0' + "junk")),
                not_json),
        rejects("integer beyond 64 bits",
                call(kProductionPage, "downtime_set_provisioned",
                     args(R"({"provisioned":18446744073709551616})")),
                "invalid args `provisioned` for command `downtime_set_provisioned`: "
                "invalid type: floating point 18446744073709551616.0, expected a boolean"),
        rejects("largest unsigned integer",
                call(kProductionPage, "downtime_set_provisioned",
                     args(R"({"provisioned":18446744073709551615})")),
                "invalid args `provisioned` for command `downtime_set_provisioned`: "
                "invalid type: integer 18446744073709551615, expected a boolean"),
        resolves("brackets and escaped quotes inside strings do not count as nesting",
                 call(kProductionPage, "downtime_secret_get",
                      args(R"({"vaultId":"\"[[[[[[[[\\","create":false,"x":")" + std::string(200000, '{') +
                           R"("})")),
                 std::string(44, 'A'), R"(downtime_secret_get vaultId="[[[[[[[[\ create=false)"),
    };
    for (const Case& c : cases) check(rig, c);
}

// Size alone is no reason to refuse a call. What is limited is how much of a wrong value an error
// message repeats.
TEST(BridgeCall, HugeInputIsHandledAndOnlyTheNameIsEchoedInFull) {
    Rig rig;
    // 2^20 characters, which is the 1048576 bytes quoted in the shortened message below.
    const std::string huge(1 << 20, 'x');

    check(rig, resolves("a 1 MB title reaches the command",
                        call(kProductionPage, "desktop_notify", args(R"({"title":")" + huge + R"("})")),
                        nullptr, "desktop_notify title=" + huge + " body=<none>"));

    rig.runs.clear();
    auto answer = rig.bridge.handle(
        call(kProductionPage, "downtime_set_provisioned", args(R"({"provisioned":")" + huge + R"("})")));
    ASSERT_TRUE(answer && !answer->has_value());
    // A wrong-typed string is cut to its first 64 characters and followed by its full length in
    // bytes, so the message stays short whatever the page sent.
    EXPECT_EQ(answer->error().message,
              "invalid args `provisioned` for command `downtime_set_provisioned`: invalid type: string \"" +
                  std::string(64, 'x') + "\"... (1048576 bytes), expected a boolean");

    // Begins with a granted name, so a comparison by prefix would let it through. The refusal
    // repeats the full name, unlike the shortened value above.
    const std::string name = "desktop_notify" + huge;
    check(rig, rejects("a 1 MB command name", call(kProductionPage, name, args(R"({"title":"T"})")),
                       refused(name)));
}

// Bad settings are caught when the bridge is created, so no bridge exists with an empty key or an
// origin it could not match. Each error names the setting at fault, and for origins also repeats
// the text given.
TEST(BridgeSetup, RefusesAnEmptyKeyBadOriginsAndASecondHandler) {
    auto no_key = CommandBridge::create({"", "velmora://app", "https://app.velmora.example"});
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().message, "the bridge key is empty");

    // The slashes after the scheme are missing, so this is not an origin.
    auto bad_builtin = CommandBridge::create({kKey, "velmora:app", "https://app.velmora.example"});
    ASSERT_FALSE(bad_builtin);
    EXPECT_EQ(bad_builtin.error().message, "the built-in content origin is not an origin: velmora:app");

    // Four ways to miss an https origin: the wrong scheme, a path after the host, a user name in
    // front of it, and no scheme at all.
    for (const char* origin : {"http://app.velmora.example", "https://app.velmora.example/app",
                               "https://user@app.velmora.example", "app.velmora.example"}) {
        auto bad_production = CommandBridge::create({kKey, "velmora://app", origin});
        ASSERT_FALSE(bad_production) << origin;
        EXPECT_EQ(bad_production.error().message,
                  std::string("the production origin is not an https origin: ") + origin);
    }

    CommandBridge bridge = make_bridge();
    auto none = [](const CommandArguments&) -> Result<json> { return json(nullptr); };
    ASSERT_TRUE(bridge.add_command(kDowntimeIsProvisionedShape, none));
    // The very same handler is offered again and still refused: a command name takes one
    // registration, whatever is being registered.
    auto again = bridge.add_command(kDowntimeIsProvisionedShape, none);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "command downtime_is_provisioned is registered already");
}

} // namespace
} // namespace velmora::bridge
