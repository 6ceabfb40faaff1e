// The Run-key autostart over an in-memory registry: where the entry is
// written, when it reads as enabled, and which failures stop it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autostart/registry_autostart.hpp"
#include "config/app_config.hpp"
#include "platform/fakes/fake_registry.hpp"
#include "shell/shell_texts.hpp"

namespace velmora::autostart {
namespace {

using fakes::FakeRegistry;
using Op = FakeRegistry::Operation;
using Bytes = std::vector<std::uint8_t>;

// The space in the path is what makes the expected command below carry quotes.
const std::string kProgram = "C:\\Program Files\\Velmora\\velmora.exe";
const std::string kCommand = "\"C:\\Program Files\\Velmora\\velmora.exe\" --autostart";
// Twelve bytes whose last eight are zero, which reads as approved; enable() is expected to store
// exactly this value.
const Bytes kApproved{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// As the system's start-up settings write it: 0x03 and the time it was
// switched off.
const Bytes kSwitchedOff{0x03, 0, 0, 0, 0x5A, 0x1C, 0x7E, 0x42, 0x3B, 0x9D, 0xDA, 0x01};

const char* hive_name(Hive hive) { return hive == Hive::Machine ? "machine" : "user"; }

// Declaration order matters here: registration_ is built from name_, and autostart_ from registry_
// and registration_. Tests that loop over cases use a registry of their own per case, because
// entries left by one case would decide the next; the helpers take the registry as a parameter for
// that reason.
class AutostartRegistryTest : public ::testing::Test {
protected:
    const std::string name_ = app_config().product_name;
    const RunRegistration registration_{name_, kProgram, {std::string(shell::kAutostartArgument)}};
    FakeRegistry registry_;
    RegistryAutostart autostart_{registry_, registration_};

    // Both Run keys and both StartupApproved keys, empty, as a Windows
    // installation has them.
    static void add_all_keys(FakeRegistry& registry) {
        for (Hive hive : {Hive::Machine, Hive::User}) {
            registry.add_key(hive, kRunKey);
            registry.add_key(hive, kStartupApprovedKey);
        }
    }
    // Stores the entry directly rather than through enable(), so tests of reading and removing do
    // not depend on the writing code.
    void put_run(FakeRegistry& registry, Hive hive) const {
        registry.put(hive, kRunKey, name_, {RegistryType::String, FakeRegistry::string_bytes(kCommand)});
    }
    void put_approval(FakeRegistry& registry, Hive hive, const Bytes& data) const {
        registry.put(hive, kStartupApprovedKey, name_, {RegistryType::Binary, data});
    }
};

// Data shorter than eight bytes counts as approved; otherwise the last eight must all be zero. In
// a twelve-byte value those are indexes 4 to 11, so the leading byte does not decide: one row
// starting with 0x03 is approved, and one starting with 0x02 is not because index 4 holds 1. In an
// eight-byte value every byte counts, so a final 1 is enough to switch it off.
TEST(AutostartRegistry, ApprovalIsReadFromTheLastEightBytes) {
    struct Case {
        Bytes data;
        bool approved;
    };
    const Case cases[] = {
        {{}, true},
        {{0x03, 1, 2, 3, 4, 5, 6}, true},  // shorter than 8: never switched off
        {Bytes(8, 0), true},
        {{0, 0, 0, 0, 0, 0, 0, 1}, false},
        {kApproved, true},
        {kSwitchedOff, false},
        {{0x03, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, true},  // only the first 4 of 12 set
        {{0x02, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}, false},       // the first of the last 8 set
    };
    for (const auto& c : cases) {
        EXPECT_EQ(approved(c.data), c.approved) << ::testing::PrintToString(c.data);
    }
}

// Windows splits an unquoted command line at spaces, so a program path containing one needs
// quotes. Arguments follow separated by single spaces, the UTF-8 bytes of a path pass through
// unchanged, and an empty argument list leaves no trailing space.
TEST(AutostartRegistry, RunCommandQuotesOnlyAProgramPathWithASpace) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string command;
    };
    const Case cases[] = {
        {kProgram, {"--autostart"}, kCommand},
        {"C:\\Velmora\\velmora.exe", {"--autostart"}, "C:\\Velmora\\velmora.exe --autostart"},
        {"D:\\Caf\xC3\xA9 Apps\\v.exe", {"-a", "-b"}, "\"D:\\Caf\xC3\xA9 Apps\\v.exe\" -a -b"},
        {"C:\\v.exe", {}, "C:\\v.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_command({"Velmora", c.program, c.arguments}), c.command);
}

// Both rounds start from an empty registry, so enable() has to create the Run key itself. Exactly
// one hive receives the entry: the machine-wide one when it accepts writes, otherwise the user's.
TEST_F(AutostartRegistryTest, EnableWritesTheMachineWideEntryWhenItMayAndTheUsersWhenRefused) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "machine-wide hive refused" : "machine-wide hive writable");
        FakeRegistry registry;
        if (refused) registry.deny_writes(Hive::Machine);
        RegistryAutostart autostart(registry, registration_);

        ASSERT_TRUE(autostart.enable());
        const Hive written = refused ? Hive::User : Hive::Machine;
        const Hive untouched = refused ? Hive::Machine : Hive::User;
        auto stored = registry.value(written, kRunKey, name_);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, RegistryType::String);
        EXPECT_EQ(registry.text(written, kRunKey, name_), kCommand);
        EXPECT_FALSE(registry.value(untouched, kRunKey, name_));
        // The Run key is made when missing; StartupApproved never is.
        EXPECT_FALSE(registry.has_key(written, kStartupApprovedKey));
        // Reading has to find the entry in either hive, and the absent StartupApproved key must
        // not count against it.
        EXPECT_EQ(autostart.is_enabled(), true);
    }
}

// Covers the four writing steps, opening and setting the Run value and then the approval, with two
// kinds of failure each. Denied access moves the whole job to the user's hive; another failure
// ends enable() with an error that names the key.
TEST_F(AutostartRegistryTest, AFailureInAnyStepOfTheMachineWideHiveFallsBackOnlyWhenAccessIsDenied) {
    struct Case {
        Op operation;
        std::string_view key;
        RegistryFailure kind;
    };
    const Case cases[] = {
        {Op::OpenWrite, kRunKey, RegistryFailure::AccessDenied},
        {Op::Set, kRunKey, RegistryFailure::AccessDenied},
        {Op::OpenWrite, kStartupApprovedKey, RegistryFailure::AccessDenied},
        {Op::Set, kStartupApprovedKey, RegistryFailure::AccessDenied},
        {Op::OpenWrite, kRunKey, RegistryFailure::Other},
        {Op::Set, kRunKey, RegistryFailure::Other},
        {Op::OpenWrite, kStartupApprovedKey, RegistryFailure::Other},
        {Op::Set, kStartupApprovedKey, RegistryFailure::Other},
    };
    for (const auto& c : cases) {
        const bool denied = c.kind == RegistryFailure::AccessDenied;
        SCOPED_TRACE(std::string(c.key) + (c.operation == Op::Set ? " set, " : " open, ") +
                     (denied ? "access denied" : "other failure"));
        FakeRegistry registry;
        // The approval steps are reached only where this key exists, so without it the four
        // approval rows would never hit their failure.
        for (Hive hive : {Hive::Machine, Hive::User}) registry.add_key(hive, kStartupApprovedKey);
        registry.fail_on(Hive::Machine, c.operation, c.key, c.kind);
        RegistryAutostart autostart(registry, registration_);

        auto enabled = autostart.enable();
        EXPECT_EQ(enabled.has_value(), denied);
        if (denied) {
            EXPECT_EQ(registry.text(Hive::User, kRunKey, name_), kCommand);
            EXPECT_EQ(registry.value(Hive::User, kStartupApprovedKey, name_),
                      (RegistryValue{RegistryType::Binary, kApproved}));
        } else {
            EXPECT_EQ(enabled.error().message,
                      "HKEY_LOCAL_MACHINE\\" + std::string(c.key) + ": The system cannot write to the specified device.");
            // Not even the key was created, which shows that the user's hive was left untouched
            // rather than written and undone.
            EXPECT_FALSE(registry.has_key(Hive::User, kRunKey));
        }
        // A Run value written before the approval step failed stays.
        const bool run_written = c.key == kStartupApprovedKey;
        // The Run value goes in before the approval and is not rolled back. When the approval step
        // is denied, both hives therefore end up with a Run value.
        EXPECT_EQ(registry.value(Hive::Machine, kRunKey, name_).has_value(), run_written);
    }
}

// With both hives refusing, the error names the user's hive, the last one tried.
TEST_F(AutostartRegistryTest, TheUsersHiveRefusingTooIsAnError) {
    registry_.deny_writes(Hive::Machine);
    registry_.deny_writes(Hive::User);
    auto enabled = autostart_.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().message, "HKEY_CURRENT_USER\\" + std::string(kRunKey) + ": Access is denied.");
}

// Two positions of the key times two outcomes for the machine-wide hive. For example, with the key
// in the machine-wide hive and writes there refused, the entry goes to the user's hive and no
// approval is written anywhere.
TEST_F(AutostartRegistryTest, ApprovalIsWrittenOnlyWhereTheStartupApprovedKeyExists) {
    for (Hive with_key : {Hive::Machine, Hive::User}) {
        SCOPED_TRACE(std::string("StartupApproved key in the ") + hive_name(with_key) + " hive");
        for (bool machine_refused : {false, true}) {
            FakeRegistry registry;
            registry.add_key(with_key, kStartupApprovedKey);
            if (machine_refused) registry.deny_writes(Hive::Machine);
            RegistryAutostart autostart(registry, registration_);
            ASSERT_TRUE(autostart.enable());

            const Hive written = machine_refused ? Hive::User : Hive::Machine;
            for (Hive hive : {Hive::Machine, Hive::User}) {
                // Approval belongs beside the entry: it is expected only if the hive that took the
                // Run value is also the one holding the key.
                const bool expected = hive == written && hive == with_key;
                EXPECT_EQ(registry.value(hive, kStartupApprovedKey, name_).has_value(), expected)
                    << hive_name(hive) << ", machine refused: " << machine_refused;
            }
            EXPECT_FALSE(registry.has_key(with_key == Hive::Machine ? Hive::User : Hive::Machine,
                                          kStartupApprovedKey));
        }
    }
}

// One Run value in either hive is enough, but a switched-off approval in either hive overrides it,
// even when the entry itself sits in the other hive.
TEST_F(AutostartRegistryTest, IsEnabledNeedsTheRunValueInAHiveAndApprovalInBoth) {
    struct Case {
        const char* what;
        std::optional<Hive> run;
        std::optional<Hive> switched_off;
        bool enabled;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, std::nullopt, false},
        {"machine-wide entry", Hive::Machine, std::nullopt, true},
        {"user's entry", Hive::User, std::nullopt, true},
        {"user's entry switched off", Hive::User, Hive::User, false},
        {"user's entry, machine-wide approval off", Hive::User, Hive::Machine, false},
        {"machine-wide entry, user's approval off", Hive::Machine, Hive::User, false},
        {"approval off but no entry", std::nullopt, Hive::User, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry registry;
        add_all_keys(registry);
        if (c.run) put_run(registry, *c.run);
        if (c.switched_off) put_approval(registry, *c.switched_off, kSwitchedOff);
        // Reading never asks for write access.
        registry.fail_on(Hive::Machine, Op::OpenWrite, "", RegistryFailure::Other);
        registry.fail_on(Hive::User, Op::OpenWrite, "", RegistryFailure::Other);
        RegistryAutostart autostart(registry, registration_);
        EXPECT_EQ(autostart.is_enabled(), c.enabled);
    }
}

TEST_F(AutostartRegistryTest, ASwitchedOffEntryReadsAsNotEnabledAndEnableApprovesItAgain) {
    add_all_keys(registry_);
    // Sends enable() to the user's hive, where the switched-off approval is. A machine-wide entry
    // would get its own approval and leave the user's as it was, so the setting would still read
    // as off.
    registry_.deny_writes(Hive::Machine);
    put_run(registry_, Hive::User);
    put_approval(registry_, Hive::User, kSwitchedOff);
    EXPECT_EQ(autostart_.is_enabled(), false);

    ASSERT_TRUE(autostart_.enable());
    EXPECT_EQ(registry_.value(Hive::User, kStartupApprovedKey, name_), (RegistryValue{RegistryType::Binary, kApproved}));
    EXPECT_EQ(autostart_.is_enabled(), true);
}

// A failed read must surface as an error and not pass for "not enabled", which is kept for entries
// that are missing or switched off. The rows cover opening and reading both keys in both hives.
TEST_F(AutostartRegistryTest, IsEnabledReturnsReadFailuresOtherThanAMissingKeyOrValue) {
    struct Case {
        Hive hive;
        Op operation;
        std::string_view key;
        RegistryFailure kind;
        std::optional<Hive> run;  // where the entry is
    };
    const Case cases[] = {
        {Hive::Machine, Op::OpenRead, kRunKey, RegistryFailure::AccessDenied, std::nullopt},
        {Hive::Machine, Op::Get, kRunKey, RegistryFailure::Other, std::nullopt},
        {Hive::User, Op::OpenRead, kRunKey, RegistryFailure::Other, std::nullopt},
        {Hive::User, Op::Get, kRunKey, RegistryFailure::AccessDenied, std::nullopt},
        {Hive::Machine, Op::OpenRead, kStartupApprovedKey, RegistryFailure::Other, Hive::User},
        {Hive::Machine, Op::Get, kStartupApprovedKey, RegistryFailure::AccessDenied, Hive::Machine},
        {Hive::User, Op::OpenRead, kStartupApprovedKey, RegistryFailure::AccessDenied, Hive::Machine},
        {Hive::User, Op::Get, kStartupApprovedKey, RegistryFailure::Other, Hive::User},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(hive_name(c.hive)) + " " + std::string(c.key));
        FakeRegistry registry;
        add_all_keys(registry);
        // Rows that fail on the approval key need an entry somewhere, or the answer could be
        // settled as not enabled without the approval being consulted.
        if (c.run) put_run(registry, *c.run);
        registry.fail_on(c.hive, c.operation, c.key, c.kind);
        RegistryAutostart autostart(registry, registration_);

        auto enabled = autostart.is_enabled();
        ASSERT_FALSE(enabled);
        const std::string root = c.hive == Hive::Machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
        // rfind with position 0 matches only at the start, so this checks the hive and key prefix
        // and leaves open the system's text after it, which differs between the two failure kinds.
        EXPECT_EQ(enabled.error().message.rfind(root + std::string(c.key) + ": ", 0), 0u) << enabled.error().message;
    }
}

TEST_F(AutostartRegistryTest, IsEnabledTakesMissingKeysAsNoEntryAndAsApproved) {
    // An empty registry: neither Run key nor StartupApproved key.
    EXPECT_EQ(autostart_.is_enabled(), false);
    // Adds the entry but no StartupApproved key, so the change from false to true rests on the
    // missing key counting as approved.
    put_run(registry_, Hive::User);
    EXPECT_EQ(autostart_.is_enabled(), true);
}

TEST_F(AutostartRegistryTest, DisableRemovesTheEntryFromBothHivesAndLeavesApprovalAlone) {
    add_all_keys(registry_);
    for (Hive hive : {Hive::Machine, Hive::User}) {
        put_run(registry_, hive);
        put_approval(registry_, hive, kSwitchedOff);
    }
    ASSERT_TRUE(autostart_.disable());
    for (Hive hive : {Hive::Machine, Hive::User}) {
        EXPECT_FALSE(registry_.value(hive, kRunKey, name_)) << hive_name(hive);
        // The switched-off mark outlives the entry, so a Run value put back without a new approval
        // would still read as not enabled.
        EXPECT_EQ(registry_.value(hive, kStartupApprovedKey, name_), (RegistryValue{RegistryType::Binary, kSwitchedOff})) << hive_name(hive);
    }
    // Nothing left to remove, and then no Run keys at all: still success.
    EXPECT_TRUE(autostart_.disable());
    FakeRegistry empty;
    EXPECT_TRUE(RegistryAutostart(empty, registration_).disable());
}

// Denied access to the machine-wide hive is passed over so that the user's own entry can still be
// removed. Any other failure there ends disable() before it reaches the user's hive, and a failure
// in the user's hive is an error even when it is denied access.
TEST_F(AutostartRegistryTest, DisablePassesOverADeniedMachineWideHiveButNotOtherFailures) {
    struct Case {
        Hive hive;
        Op operation;
        RegistryFailure kind;
        bool succeeds;
        bool user_entry_removed;
    };
    const Case cases[] = {
        {Hive::Machine, Op::OpenWrite, RegistryFailure::AccessDenied, true, true},
        {Hive::Machine, Op::Remove, RegistryFailure::AccessDenied, true, true},
        {Hive::Machine, Op::OpenWrite, RegistryFailure::Other, false, false},
        {Hive::Machine, Op::Remove, RegistryFailure::Other, false, false},
        {Hive::User, Op::OpenWrite, RegistryFailure::AccessDenied, false, false},
        {Hive::User, Op::Remove, RegistryFailure::Other, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(hive_name(c.hive)) + (c.operation == Op::Remove ? " remove" : " open") +
                     (c.kind == RegistryFailure::AccessDenied ? ", access denied" : ", other failure"));
        FakeRegistry registry;
        // Entries in both hives, so that a row stopping early leaves the user's entry behind as
        // evidence.
        for (Hive hive : {Hive::Machine, Hive::User}) put_run(registry, hive);
        registry.fail_on(c.hive, c.operation, kRunKey, c.kind);
        RegistryAutostart autostart(registry, registration_);

        auto disabled = autostart.disable();
        EXPECT_EQ(disabled.has_value(), c.succeeds);
        if (!disabled) {
            // Searched for anywhere in the message, since the hive name in front of it depends on
            // the row.
            EXPECT_NE(disabled.error().message.find(std::string(kRunKey) + ": "), std::string::npos);
        }
        EXPECT_EQ(registry.value(Hive::User, kRunKey, name_).has_value(), !c.user_entry_removed);
    }
}

} // namespace
} // namespace velmora::autostart
