// The four downtime commands called through the command bridge, on a real
// app-data directory in a temporary folder and an in-memory credential store
// that fails on request.
#include <gtest/gtest.h>

#include "scratch_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bridge/command_bridge.hpp"
#include "downtime/commands.hpp"
#include "downtime/vault.hpp"
#include "platform/fakes/fake_credential_store.hpp"

namespace velmora::downtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kKey = "dT7kQ2mV9xR4pL8wN3bZ6cH1";
const std::string kIdentifier = "com.corvantis.velmora";
const std::string kStartPage = "velmora://app/index.html";
const std::string kProductionPage = "https://app.velmora.example/downtime";

// SHA-256("abc"), the first test vector of the standard.
const std::string kAbcAccount = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Base64 of the bytes 0..31, 32..63 and 64..95: the first three draws of SteppingRandom.
const std::string kFirstSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kSecondSecret = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

class TestFolders final : public Folders {
public:
    std::optional<fs::path> roaming;
    std::optional<fs::path> roaming_app_data() const override { return roaming; }
    std::optional<fs::path> local_app_data() const override { return std::nullopt; }
    Result<fs::path> temp_dir() const override { return fail("not in these tests"); }
    Result<fs::path> executable_path() const override { return fail("not in these tests"); }
};

// Hands out 0, 1, 2, ... so that every draw is known and differs from the last.
class SteppingRandom final : public Random {
public:
    Status fill(std::span<std::uint8_t> out) override {
        ++draws;
        if (fail_with) return fail(*fail_with);
        for (auto& b : out) b = next++;
        return {};
    }
    int draws = 0;
    std::optional<std::string> fail_with;

private:
    std::uint8_t next = 0;
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

CredentialSecret bytes_from(std::uint8_t first, std::size_t count) {
    CredentialSecret out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

class DowntimeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<testing_support::ScratchDir>("velmora-downtime");
        root_ = scratch_->path();
        folders.roaming = root_ / "roaming";
        fs::create_directories(*folders.roaming);
        ASSERT_TRUE(register_downtime_commands(bridge_, {folders, kIdentifier, store, random}));
    }
    std::unique_ptr<testing_support::ScratchDir> scratch_;
    fs::path app_data() const { return *folders.roaming / kIdentifier; }
    fs::path marker() const { return app_data() / "downtime-provisioned"; }

    bridge::BridgeAnswer run(const std::string& command, const json& args = json::object()) {
        // The start page may only ask for the flag; the others are the
        // production pages' commands.
        const std::string& page = command == bridge::kDowntimeIsProvisioned ? kStartPage : kProductionPage;
        auto answer = bridge_.handle({kKey, page, true, "main", command, bridge::JsonArguments{args.dump()}});
        EXPECT_TRUE(answer.has_value()) << command << " was dropped";
        return answer.value_or(bridge::BridgeAnswer(fail("dropped")));
    }
    json is_provisioned() { return run("downtime_is_provisioned").value_or("<error>"); }
    bridge::BridgeAnswer set_provisioned(bool value) {
        return run("downtime_set_provisioned", {{"provisioned", value}});
    }
    bridge::BridgeAnswer get(const std::string& id, bool create) {
        return run("downtime_secret_get", {{"vaultId", id}, {"create", create}});
    }
    bridge::BridgeAnswer remove(const std::string& id) {
        return run("downtime_secret_delete", {{"vaultId", id}});
    }
    const CredentialSecret* stored(const std::string& id) {
        auto it = store.entries.find(vault_entry(id).target_name);
        return it == store.entries.end() ? nullptr : &it->second.secret;
    }

    fs::path root_;
    TestFolders folders;
    fakes::FakeCredentialStore store;
    SteppingRandom random;

private:
    bridge::CommandBridge bridge_ =
        std::move(*bridge::CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"}));
};

std::string error_of(const bridge::BridgeAnswer& answer) {
    return answer ? "<answered " + answer->dump() + ">" : answer.error().message;
}

// --- the flag -------------------------------------------------------------------

TEST_F(DowntimeCommands, FlagIsSetByWritingTheMarkerAndClearedByRemovingIt) {
    EXPECT_EQ(is_provisioned(), json(false));
    ASSERT_FALSE(fs::exists(app_data()));

    // The roaming folder exists, the app-data directory not yet.
    EXPECT_EQ(set_provisioned(true), json(nullptr));
    EXPECT_EQ(read_file(marker()), "1");
    EXPECT_EQ(is_provisioned(), json(true));
    EXPECT_EQ(set_provisioned(true), json(nullptr));
    EXPECT_EQ(read_file(marker()), "1");

    EXPECT_EQ(set_provisioned(false), json(nullptr));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(is_provisioned(), json(false));
    EXPECT_EQ(set_provisioned(false), json(nullptr));

    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(random.draws, 0);
}

TEST_F(DowntimeCommands, AnythingAtTheMarkerPathSetsTheFlagButOnlyAFileCanBeCleared) {
    fs::create_directories(marker());
    EXPECT_EQ(is_provisioned(), json(true));
    EXPECT_EQ(error_of(set_provisioned(false)), "could not remove marker");
    EXPECT_TRUE(fs::is_directory(marker()));
    EXPECT_EQ(is_provisioned(), json(true));
}

TEST_F(DowntimeCommands, AMarkerLinkThatLeadsNowhereIsNoFlagAndIsRemovedWhenCleared) {
    fs::create_directories(app_data());
    fs::create_symlink(root_ / "missing", marker());
    EXPECT_EQ(is_provisioned(), json(false));
    EXPECT_EQ(set_provisioned(false), json(nullptr));
    EXPECT_EQ(fs::symlink_status(marker()).type(), fs::file_type::not_found);
}

TEST_F(DowntimeCommands, WithoutARoamingFolderTheFlagIsFalseAndCannotChange) {
    folders.roaming.reset();
    EXPECT_EQ(is_provisioned(), json(false));
    EXPECT_EQ(error_of(set_provisioned(true)), "app data directory unavailable");
    EXPECT_EQ(error_of(set_provisioned(false)), "app data directory unavailable");
}

// Run as root, permissions deny nothing; a regular file where a directory
// must be refuses every account alike.
TEST_F(DowntimeCommands, AMarkerThatCannotBeWrittenFailsAndLeavesTheFlagUnset) {
    std::ofstream(root_ / "plain-file") << "x";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"roaming folder below a file", [&] { folders.roaming = root_ / "plain-file" / "roaming"; }},
        {"app-data directory is a file", [&] {
             folders.roaming = root_ / "roaming";
             std::ofstream(app_data()) << "x";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(error_of(set_provisioned(true)), "could not write marker");
        EXPECT_EQ(is_provisioned(), json(false));
    }
}

// --- the vault ------------------------------------------------------------------

TEST_F(DowntimeCommands, ASecretIsCreatedOnceAndThenReadBack) {
    EXPECT_EQ(get("abc", false), json(nullptr));
    EXPECT_TRUE(store.entries.empty());

    EXPECT_EQ(get("abc", true), json(kFirstSecret));
    EXPECT_EQ(get("abc", true), json(kFirstSecret));
    EXPECT_EQ(get("abc", false), json(kFirstSecret));
    EXPECT_EQ(random.draws, 1);

    // The entry holds the raw bytes under the digest's name.
    ASSERT_EQ(store.entries.size(), 1u);
    const auto& [target, item] = *store.entries.begin();
    EXPECT_EQ(target, kAbcAccount + ".net.velmora.desktop.downtime");
    EXPECT_EQ(item.entry.target_name, target);
    EXPECT_EQ(item.entry.account, kAbcAccount);
    EXPECT_EQ(item.entry.service, "net.velmora.desktop.downtime");
    EXPECT_FALSE(item.entry.comment.empty());
    EXPECT_EQ(item.secret, bytes_from(0, 32));

    EXPECT_EQ(get("abd", true), json(kSecondSecret));
}

TEST_F(DowntimeCommands, IdentifiersAreTakenExactlyAsSent) {
    ASSERT_EQ(get("Vault", true), json(kFirstSecret));
    for (const char* other : {"vault", "VAULT", "Vault ", " Vault"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(get(other, false), json(nullptr));
    }
}

TEST_F(DowntimeCommands, IdentifiersUpTo200CharactersOfAnyWidthAreAccepted) {
    for (const std::string& id : {std::string("a"), repeat("a", 200), repeat("\xF0\x9F\x98\x80", 200)}) {
        SCOPED_TRACE(id.size());
        auto answer = get(id, true);
        ASSERT_TRUE(answer && answer->is_string()) << error_of(answer);
        EXPECT_EQ(answer->get<std::string>().size(), 44u);
        EXPECT_EQ(remove(id), json(nullptr));
    }
}

TEST_F(DowntimeCommands, TheIdentifierNeverReachesTheStore) {
    const std::string id = "clinic-north vault #7";
    ASSERT_TRUE(get(id, true));
    ASSERT_TRUE(get(id, false));
    ASSERT_TRUE(remove(id));
    ASSERT_FALSE(store.seen.empty());
    for (const CredentialEntry& e : store.seen)
        for (const std::string* field : {&e.target_name, &e.service, &e.account, &e.comment})
            EXPECT_EQ(field->find("clinic"), std::string::npos) << *field;
}

TEST_F(DowntimeCommands, AStoredSecretOfTheWrongLengthIsReplacedOnlyOnRequest) {
    store.put(vault_entry("abc"), bytes_from(200, 16));
    EXPECT_EQ(error_of(get("abc", false)), "stored secret is malformed");
    EXPECT_EQ(*stored("abc"), bytes_from(200, 16));

    EXPECT_EQ(get("abc", true), json(kFirstSecret));
    EXPECT_EQ(*stored("abc"), bytes_from(0, 32));
}

TEST_F(DowntimeCommands, DeletingRemovesTheSecretAndAMissingOneIsFine) {
    ASSERT_EQ(get("abc", true), json(kFirstSecret));
    EXPECT_EQ(remove("abc"), json(nullptr));
    EXPECT_EQ(stored("abc"), nullptr);
    EXPECT_EQ(get("abc", false), json(nullptr));
    EXPECT_EQ(remove("abc"), json(nullptr));
    EXPECT_EQ(remove("never used"), json(nullptr));
}

TEST_F(DowntimeCommands, TheFlagAndTheVaultAreIndependent) {
    ASSERT_EQ(set_provisioned(true), json(nullptr));
    ASSERT_EQ(get("abc", true), json(kFirstSecret));
    EXPECT_EQ(set_provisioned(false), json(nullptr));
    EXPECT_EQ(get("abc", false), json(kFirstSecret));
    ASSERT_EQ(set_provisioned(true), json(nullptr));
    EXPECT_EQ(remove("abc"), json(nullptr));
    EXPECT_EQ(is_provisioned(), json(true));
}

// Every failure answers its one text and leaves the store as it was. A store
// failure's own words stay in the shell.
TEST_F(DowntimeCommands, AFailingVaultCommandAnswersItsTextAndChangesNothing) {
    enum class Before { Absent, Malformed, Valid };
    struct Case {
        const char* name;
        Before before;
        std::function<void(fakes::FakeCredentialStore&, SteppingRandom&)> inject;
        std::function<bridge::BridgeAnswer()> call;
        std::string text;
        std::vector<std::string> calls;  // what the store was asked, in order
    };
    auto none = [](fakes::FakeCredentialStore&, SteppingRandom&) {};
    auto get_abc = [this](bool create) { return [this, create] { return get("abc", create); }; };
    auto get_id = [this](std::string id) { return [this, id] { return get(id, true); }; };
    auto delete_id = [this](std::string id) { return [this, id] { return remove(id); }; };
    auto delete_abc = delete_id("abc");
    const std::string oops = "org.freedesktop.Secret.Error.IsLocked: Cannot unlock";
    auto store_unusable = [&](fakes::FakeCredentialStore& s, SteppingRandom&) { s.fail_accepts = oops; };
    auto read_fails = [&](fakes::FakeCredentialStore& s, SteppingRandom&) { s.fail_read = oops; };
    auto write_fails = [&](fakes::FakeCredentialStore& s, SteppingRandom&) { s.fail_write = oops; };
    auto delete_fails = [&](fakes::FakeCredentialStore& s, SteppingRandom&) { s.fail_remove = oops; };
    auto random_fails = [](fakes::FakeCredentialStore&, SteppingRandom& r) {
        r.fail_with = "getrandom: ENOSYS";
    };
    const std::vector<std::string> nothing;
    const std::vector<std::string> accepts{"accepts"};
    const std::vector<std::string> read{"accepts", "read"};
    const std::vector<std::string> write{"accepts", "read", "write"};
    const std::vector<std::string> del{"accepts", "remove"};

    const Case cases[] = {
        {"get, empty id", Before::Absent, none, get_id(""), "invalid vault id", nothing},
        {"get, 201 characters", Before::Absent, none, get_id(repeat("a", 201)), "invalid vault id", nothing},
        {"get, 201 four-byte characters", Before::Absent, none, get_id(repeat("\xF0\x9F\x98\x80", 201)),
         "invalid vault id", nothing},
        {"delete, empty id", Before::Valid, none, delete_id(""), "invalid vault id", nothing},
        {"delete, 201 characters", Before::Valid, none, delete_id(repeat("a", 201)), "invalid vault id",
         nothing},
        {"get, entry refused", Before::Absent, store_unusable, get_abc(true), "credential store unavailable",
         accepts},
        {"delete, entry refused", Before::Valid, store_unusable, delete_abc, "credential store unavailable",
         accepts},
        {"get, read fails", Before::Valid, read_fails, get_abc(false), "credential store read failed", read},
        {"get with create, read fails", Before::Absent, read_fails, get_abc(true),
         "credential store read failed", read},
        {"get, malformed", Before::Malformed, none, get_abc(false), "stored secret is malformed", read},
        {"get with create, no random, absent", Before::Absent, random_fails, get_abc(true),
         "random source unavailable", read},
        {"get with create, no random, malformed", Before::Malformed, random_fails, get_abc(true),
         "random source unavailable", read},
        {"get with create, write fails, absent", Before::Absent, write_fails, get_abc(true),
         "credential store write failed", write},
        {"get with create, write fails, malformed", Before::Malformed, write_fails, get_abc(true),
         "credential store write failed", write},
        {"delete fails", Before::Valid, delete_fails, delete_abc, "credential store delete failed", del},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = fakes::FakeCredentialStore{};
        random.fail_with.reset();
        if (c.before == Before::Malformed) store.put(vault_entry("abc"), bytes_from(200, 16));
        if (c.before == Before::Valid) store.put(vault_entry("abc"), bytes_from(100, 32));
        auto before = store.entries;
        int draws = random.draws;
        c.inject(store, random);

        bridge::BridgeAnswer answer = c.call();
        EXPECT_EQ(error_of(answer), c.text);
        EXPECT_EQ(store.calls, c.calls);
        ASSERT_EQ(store.entries.size(), before.size());
        for (const auto& [target, item] : before) EXPECT_EQ(store.entries.at(target).secret, item.secret);
        // Only a request to create draws, and only once it knows it needs to.
        bool drew = c.text == "random source unavailable" || c.text == "credential store write failed";
        EXPECT_EQ(random.draws - draws, drew ? 1 : 0);
    }
}

} // namespace
} // namespace velmora::downtime
