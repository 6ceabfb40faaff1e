// The administrator's policy in both of its forms: the registry's, over an
// in-memory registry (machine before user, wrong types and ranges), and the
// JSON file's text. The file's own checks (owner, mode) are the Linux
// port's, tested on real files (tests/integration/policy_file_test.cpp).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fakes/fake_registry.hpp"
#include "policy/json_policy.hpp"
#include "policy/policy_names.hpp"
#include "policy/registry_policy.hpp"

namespace velmora::policy {
namespace {

using fakes::FakeRegistry;

// The four bytes go in lowest first, the order in which a REG_DWORD is stored, so dword(2) holds
// 2, 0, 0, 0. Each cast keeps only the low eight bits of the shifted number.
RegistryValue dword(std::uint32_t n) {
    return {static_cast<RegistryType>(4),
            {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
             static_cast<std::uint8_t>(n >> 24)}};
}
// The bytes come from the fake registry's own helper, so no string encoding is fixed here. It
// serves the wrong-type case: text("0") must be refused although its text reads like a permitted
// number.
RegistryValue text(std::string_view s) { return {RegistryType::String, FakeRegistry::string_bytes(s)}; }

// The keys as the expected lines spell them, hive name included. The values themselves are stored
// under kPolicyKey with a separate hive, so a change to that key has to be made here too.
const std::string kMachineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Corvantis\\Velmora";
const std::string kUserKey = "HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Corvantis\\Velmora";

TEST(RegistryPolicyTest, TheMachinesValueWinsAndAWrongOneIsIgnoredWithALineNamingIt) {
    struct Value {
        Hive hive;
        std::string name;
        RegistryValue value;
    };
    // One registry content and the complete result of a single read. Both settings are checked in
    // each case, so a value that leaks from one name to the other is noticed.
    struct Case {
        const char* what;
        std::vector<Value> values;
        // An empty optional means that no policy applies, which is not the same as false: a stored
        // dword(0) must give false.
        std::optional<bool> updates;
        std::optional<bool> autostart;
        // Compared whole and in order, so an empty list demands that the reader says nothing.
        std::vector<std::string> lines;
    };
    // A refused value is named by its number when it is a DWORD out of range ("not 2") and by its
    // type otherwise. A one-byte value of type 4 has no number to quote, hence "not REG_DWORD". A
    // refused machine value does not hide the user's: type 11 under the machine gives its line,
    // and the user's dword(0) still makes Autostart false.
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, std::nullopt, {}},
        {"machine only", {{Hive::Machine, "UpdatesEnabled", dword(0)}, {Hive::Machine, "Autostart", dword(1)}},
         false, true, {}},
        {"user only", {{Hive::User, "UpdatesEnabled", dword(1)}, {Hive::User, "Autostart", dword(0)}}, true, false,
         {}},
        {"both: the machine's wins, value by value",
         {{Hive::Machine, "UpdatesEnabled", dword(0)},
          {Hive::User, "UpdatesEnabled", dword(1)},
          {Hive::User, "Autostart", dword(1)}},
         false, true, {}},
        {"names in another case", {{Hive::Machine, "updatesenabled", dword(0)}}, false, std::nullopt, {}},
        {"a string is the wrong type; the rest still applies",
         {{Hive::Machine, "UpdatesEnabled", text("0")}, {Hive::Machine, "Autostart", dword(1)}},
         std::nullopt, true,
         {"[policy] " + kMachineKey + "\\UpdatesEnabled is ignored: a REG_DWORD of 0 or 1 is expected, not REG_SZ"}},
        {"out of range", {{Hive::User, "Autostart", dword(2)}}, std::nullopt, std::nullopt,
         {"[policy] " + kUserKey + "\\Autostart is ignored: a REG_DWORD of 0 or 1 is expected, not 2"}},
        {"a wrong machine value leaves the user's",
         {{Hive::Machine, "Autostart", {static_cast<RegistryType>(11), std::vector<std::uint8_t>(8, 0)}},
          {Hive::User, "Autostart", dword(0)}},
         std::nullopt, false,
         {"[policy] " + kMachineKey + "\\Autostart is ignored: a REG_DWORD of 0 or 1 is expected, not REG_QWORD"}},
        {"a DWORD of the wrong size", {{Hive::Machine, "UpdatesEnabled", {static_cast<RegistryType>(4), {1}}}},
         std::nullopt, std::nullopt,
         {"[policy] " + kMachineKey +
          "\\UpdatesEnabled is ignored: a REG_DWORD of 0 or 1 is expected, not REG_DWORD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new registry for each case, so that no value is left over from the one before.
        FakeRegistry registry;
        for (const Value& v : c.values) registry.put(v.hive, kPolicyKey, v.name, v.value);
        const PolicyReading reading = RegistryPolicy(registry).read();
        EXPECT_EQ(reading.values.updates_enabled, c.updates);
        EXPECT_EQ(reading.values.autostart, c.autostart);
        EXPECT_EQ(reading.lines, c.lines);
    }
}

TEST(RegistryPolicyTest, AKeyThatCannotBeReadChangesNothingAndSaysSo) {
    FakeRegistry registry;
    registry.put(Hive::Machine, kPolicyKey, "UpdatesEnabled", dword(0));
    registry.put(Hive::User, kPolicyKey, "Autostart", dword(1));
    // The failure is set on opening the key, while the value put there above stays in place. A
    // reader that missed the failure would find 0 and report false instead of an unset policy.
    registry.fail_on(Hive::Machine, FakeRegistry::Operation::OpenRead, kPolicyKey, RegistryFailure::AccessDenied);
    const PolicyReading reading = RegistryPolicy(registry).read();
    EXPECT_EQ(reading.values.updates_enabled, std::nullopt);
    EXPECT_EQ(reading.values.autostart, true);
    // An assertion that ends the test, because the next line indexes the first entry.
    ASSERT_EQ(reading.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the wording of the reason open.
    EXPECT_EQ(reading.lines[0].rfind("[policy] " + kMachineKey + " could not be read: ", 0), 0u) << reading.lines[0];
}

TEST(JsonPolicyTest, BooleansApplyAndEveryOtherValueIsIgnoredWithALine) {
    const std::string file = "/etc/velmora/policy.json";
    struct Case {
        // Also the name of the case in a failure's trace, since the text says what is special
        // about it.
        std::string text;
        std::optional<bool> updates;
        std::optional<bool> autostart;
        std::vector<std::string> lines;
    };
    // Only true and false count: 0 and null are refused, not converted to false. Text that is cut
    // off, empty or not an object gives one line for the whole file and no values. A long value is
    // shortened in its line: of the string of 100 x, the opening quote and 63 x remain, 64
    // characters, followed by "..." without a closing quote.
    const Case cases[] = {
        {"{}", std::nullopt, std::nullopt, {}},
        {R"({"UpdatesEnabled": false, "Autostart": true})", false, true, {}},
        {R"({"UpdatesEnabled": true, "Autostart": false})", true, false, {}},
        {R"({"UpdatesEnabled": 0, "Autostart": true})", std::nullopt, true,
         {"[policy] " + file + ": UpdatesEnabled is ignored: true or false is expected, not 0"}},
        {R"({"Autostart": "yes"})", std::nullopt, std::nullopt,
         {"[policy] " + file + ": Autostart is ignored: true or false is expected, not \"yes\""}},
        {R"({"Autostart": null, "UpdatesEnabled": false})", false, std::nullopt,
         {"[policy] " + file + ": Autostart is ignored: true or false is expected, not null"}},
        // The names are the registry's, in the same case.
        {R"({"updatesEnabled": false})", std::nullopt, std::nullopt,
         {"[policy] " + file + ": updatesEnabled is ignored: Velmora has no policy of this name"}},
        {R"({"Autostart": ")" + std::string(100, 'x') + R"("})", std::nullopt, std::nullopt,
         {"[policy] " + file + ": Autostart is ignored: true or false is expected, not \"" + std::string(63, 'x') +
          "..."}},
        {"[true]", std::nullopt, std::nullopt, {"[policy] " + file + " is ignored: it does not hold a JSON object"}},
        {"{\"UpdatesEnabled\": fals", std::nullopt, std::nullopt,
         {"[policy] " + file + " is ignored: it does not hold a JSON object"}},
        {"", std::nullopt, std::nullopt, {"[policy] " + file + " is ignored: it does not hold a JSON object"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PolicyReading reading = read_json_policy(c.text, file);
        EXPECT_EQ(reading.values.updates_enabled, c.updates);
        EXPECT_EQ(reading.values.autostart, c.autostart);
        EXPECT_EQ(reading.lines, c.lines);
    }
}

// The doubled backslash hands the parser the JSON escape \n, so the name it reads holds a real
// line break. The expected line has a space in its place, which keeps one report on one line.
TEST(JsonPolicyTest, ALineBreakInANameDoesNotBreakTheLine) {
    const PolicyReading reading = read_json_policy("{\"Auto\\nstart\": true}", "policy.json");
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(reading.lines[0], "[policy] policy.json: Auto start is ignored: Velmora has no policy of this name");
}

} // namespace
} // namespace velmora::policy
