// The downtime vault on the Secret Service: the commands over the real Linux
// credential store against a real gnome-keyring-daemon, each test with a new
// keyring on the test's own session bus; and what the commands answer when
// no Secret Service is on the bus at all.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "bridge/command_bridge.hpp"
#include "downtime/commands.hpp"
#include "downtime/vault.hpp"
#include "platform/linux/credential_store.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/random.hpp"
#include "support/keyring.hpp"

namespace velmora {
namespace {

using linux_platform::GCharPtr;
using linux_platform::GErrorPtr;
using linux_platform::GObjectPtr;
using nlohmann::json;
using testing_support::KeyringDaemon;
using testing_support::PrivateSessionBus;

// The persisted shape of a vault item on Linux; a change here orphans every
// secret already stored.
constexpr const char* kSchemaName = "net.velmora.desktop.Credential";
constexpr const char* kService = "net.velmora.desktop.downtime";
const std::string kKey = "k3y-for-the-credential-store-test";

PrivateSessionBus* g_bus = nullptr;

class PrivateBusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        auto bus = PrivateSessionBus::start();
        ASSERT_TRUE(bus) << bus.error().message;
        ASSERT_TRUE((*bus)->become_session_bus());
        g_bus = bus->release();
    }
    void TearDown() override {
        delete g_bus;
        g_bus = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

class NoFolders final : public Folders {
public:
    std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
    Result<std::filesystem::path> temp_dir() const override { return fail("unused"); }
    Result<std::filesystem::path> executable_path() const override { return fail("unused"); }
};

// The four commands as the shell wires them, over the real store and the
// kernel's random source.
class Shell {
public:
    explicit Shell(std::chrono::milliseconds deadline =
                       linux_platform::SecretServiceStore::kDefaultDeadline)
        : store_(deadline) {
        EXPECT_TRUE(downtime::register_downtime_commands(
            bridge_, {folders_, "com.corvantis.velmora", store_, random_}));
    }
    bridge::BridgeAnswer get(const std::string& id, bool create) {
        return run("downtime_secret_get", {{"vaultId", id}, {"create", create}});
    }
    bridge::BridgeAnswer remove(const std::string& id) {
        return run("downtime_secret_delete", {{"vaultId", id}});
    }
    CredentialStore& store() { return store_; }

private:
    bridge::BridgeAnswer run(const std::string& command, const json& args) {
        auto answer = bridge_.handle({kKey, "https://app.velmora.example/downtime", true, "main", command,
                                      bridge::JsonArguments{args.dump()}});
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(bridge::BridgeAnswer(fail("dropped")));
    }

    NoFolders folders_;
    linux_platform::SecretServiceStore store_;
    linux_platform::KernelRandom random_;
    bridge::CommandBridge bridge_ = std::move(
        *bridge::CommandBridge::create({kKey, "velmora://app", "https://app.velmora.example"}));
};

std::string error_of(const bridge::BridgeAnswer& answer) {
    return answer ? "<answered " + answer->dump() + ">" : answer.error().message;
}

std::vector<std::uint8_t> from_base64(const std::string& text) {
    gsize length = 0;
    GCharPtr<guchar> bytes(g_base64_decode(text.c_str(), &length));
    return std::vector<std::uint8_t>(bytes.get(), bytes.get() + length);
}

// --- looking into the keyring the way any other client would -----------------------

struct KeyringItem {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::vector<std::uint8_t> secret;
};

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ListFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

GObjectPtr<SecretService> open_service() {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                               SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    EXPECT_TRUE(service) << (error ? error->message : "");
    return service;
}

HashTablePtr vault_attributes(const std::string& account) {
    HashTablePtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(kService));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.c_str()));
    return attributes;
}

// Every item of the vault, found by its attributes without any schema.
std::vector<KeyringItem> items_of(const std::string& vault_id) {
    auto service = open_service();
    auto attributes = vault_attributes(downtime::vault_account(vault_id));
    GError* raw = nullptr;
    ObjectListPtr found(secret_service_search_sync(
        service.get(), nullptr, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
    GErrorPtr error(raw);
    EXPECT_FALSE(error) << error->message;
    std::vector<KeyringItem> items;
    for (GList* node = found.get(); node; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        KeyringItem out;
        GCharPtr<gchar> label(secret_item_get_label(item));
        out.label = label.get();
        HashTablePtr item_attributes(secret_item_get_attributes(item));
        GHashTableIter it;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, item_attributes.get());
        while (g_hash_table_iter_next(&it, &key, &value))
            out.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        std::unique_ptr<SecretValue, ValueUnref> secret(secret_item_get_secret(item));
        // gnome-keyring keeps no content type (it answers "text/plain" for
        // every item), so only the bytes are compared.
        if (secret) {
            gsize length = 0;
            const auto* bytes =
                reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
            out.secret.assign(bytes, bytes + length);
        }
        items.push_back(std::move(out));
    }
    return items;
}

// Writes an item for the vault as another program could: the right name,
// any content; with `twin`, beside any item the vault already has.
void plant(const std::string& vault_id, const std::vector<std::uint8_t>& secret, bool twin = false) {
    auto service = open_service();
    auto attributes = vault_attributes(downtime::vault_account(vault_id));
    g_hash_table_insert(attributes.get(), g_strdup("xdg:schema"), g_strdup(kSchemaName));
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                         "application/octet-stream"));
    GError* raw = nullptr;
    std::string label = downtime::vault_entry(vault_id).target_name;
    if (twin) {
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        GErrorPtr error(raw);
        ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
        GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, attributes.get(),
                                                            label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                            nullptr, &raw));
        error.reset(raw);
        ASSERT_TRUE(item) << (error ? error->message : "");
        return;
    }
    gboolean stored = secret_service_store_sync(service.get(), nullptr, attributes.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                                &raw);
    GErrorPtr error(raw);
    ASSERT_TRUE(stored) << (error ? error->message : "");
}

void lock_default_collection() {
    auto service = open_service();
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList one{collection.get(), nullptr, nullptr};
    secret_service_lock_sync(service.get(), &one, nullptr, nullptr, &raw);
    error.reset(raw);
    ASSERT_FALSE(error) << error->message;
    ASSERT_TRUE(secret_collection_get_locked(collection.get()));
}

// --- no Secret Service -----------------------------------------------------------------

// Nothing owns org.freedesktop.secrets on this bus and nothing can start it:
// the vault fails with its fixed texts rather than keep secrets elsewhere.
TEST(CredentialStoreWithoutService, EveryVaultCommandFailsWithItsText) {
    ASSERT_NE(g_bus, nullptr);
    Shell shell;
    EXPECT_EQ(error_of(shell.get("abc", false)), "credential store read failed");
    EXPECT_EQ(error_of(shell.get("abc", true)), "credential store read failed");
    EXPECT_EQ(error_of(shell.remove("abc")), "credential store delete failed");

    // Underneath, a failure with the system's words, not "nothing there".
    auto read = shell.store().read(downtime::vault_entry("abc"));
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().message.find("org.freedesktop.secrets"), std::string::npos)
        << read.error().message;
    EXPECT_FALSE(shell.store().write(downtime::vault_entry("abc"), std::vector<std::uint8_t>(32, 7)));
}

// A service that takes the name and then never answers, as a hung keyring
// would. Its handlers run on this thread's default main context, which
// nothing iterates while the store blocks, so no call is ever answered.
TEST(CredentialStoreWithHungService, IsGivenUpAtTheDeadline) {
    ASSERT_NE(g_bus, nullptr);
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        g_bus->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_TRUE(connection) << error->message;
    linux_platform::GVariantPtr owned(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    error.reset(raw);
    ASSERT_TRUE(owned) << error->message;
    guint reply = 0;
    g_variant_get(owned.get(), "(u)", &reply);
    ASSERT_EQ(reply, 1u);  // primary owner

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Unexpected", "answered");
        },
        nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(connection.get(), "/org/freedesktop/secrets",
                                                 node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    ASSERT_NE(id, 0u);

    linux_platform::SecretServiceStore store(std::chrono::seconds(1));
    auto read = store.read(downtime::vault_entry("abc"));
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().message.find("did not answer"), std::string::npos) << read.error().message;

    // Given back before the connection goes, so that the next test's keyring
    // daemon finds the name free.
    g_dbus_connection_unregister_object(connection.get(), id);
    linux_platform::GVariantPtr released(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", "org.freedesktop.secrets"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr));
    EXPECT_TRUE(released);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

// --- gnome-keyring ----------------------------------------------------------------------

class CredentialStoreWithKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_bus, nullptr);
        auto daemon = KeyringDaemon::start(g_bus->address());
        ASSERT_TRUE(daemon) << daemon.error().message;
        keyring_ = std::move(*daemon);
    }
    std::unique_ptr<KeyringDaemon> keyring_;
};

TEST_F(CredentialStoreWithKeyring, ASecretIsCreatedOnceReadBackAndDeleted) {
    Shell shell;
    EXPECT_EQ(shell.get("abc", false), json(nullptr));
    EXPECT_TRUE(items_of("abc").empty());

    auto created = shell.get("abc", true);
    ASSERT_TRUE(created && created->is_string()) << error_of(created);
    std::string secret = created->get<std::string>();
    EXPECT_EQ(secret.size(), 44u);
    EXPECT_EQ(shell.get("abc", true), json(secret));
    EXPECT_EQ(shell.get("abc", false), json(secret));
    auto other = shell.get("abd", true);
    ASSERT_TRUE(other) << error_of(other);
    EXPECT_NE(*other, json(secret));

    // One item, holding the raw bytes, named by the digest only.
    auto items = items_of("abc");
    ASSERT_EQ(items.size(), 1u);
    const std::string account = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(items[0].label, account + ".net.velmora.desktop.downtime");
    EXPECT_EQ(items[0].attributes,
              (std::map<std::string, std::string>{
                  {"service", kService}, {"account", account}, {"xdg:schema", kSchemaName}}));
    EXPECT_EQ(items[0].secret, from_base64(secret));
    EXPECT_EQ(items[0].secret.size(), 32u);

    EXPECT_EQ(shell.remove("abc"), json(nullptr));
    EXPECT_TRUE(items_of("abc").empty());
    EXPECT_EQ(shell.get("abc", false), json(nullptr));
    EXPECT_EQ(shell.remove("abc"), json(nullptr));
    EXPECT_EQ(items_of("abd").size(), 1u);
}

TEST_F(CredentialStoreWithKeyring, AStoredSecretOfTheWrongLengthIsReplacedOnlyOnRequest) {
    const std::vector<std::uint8_t> sixteen(16, 0xA5);
    ASSERT_NO_FATAL_FAILURE(plant("abc", sixteen));
    Shell shell;

    EXPECT_EQ(error_of(shell.get("abc", false)), "stored secret is malformed");
    auto items = items_of("abc");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, sixteen);

    auto replaced = shell.get("abc", true);
    ASSERT_TRUE(replaced && replaced->is_string()) << error_of(replaced);
    items = items_of("abc");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, from_base64(replaced->get<std::string>()));
    EXPECT_EQ(shell.get("abc", false), *replaced);
}

// Another program may have left two items under the vault's name. The new
// secret must be the one every later read finds, so neither twin may stay.
TEST_F(CredentialStoreWithKeyring, TwinItemsOfAMalformedSecretAreAllReplaced) {
    ASSERT_NO_FATAL_FAILURE(plant("abc", std::vector<std::uint8_t>(16, 0x11)));
    ASSERT_NO_FATAL_FAILURE(plant("abc", std::vector<std::uint8_t>(8, 0x22), true));
    ASSERT_EQ(items_of("abc").size(), 2u);
    Shell shell;

    auto created = shell.get("abc", true);
    ASSERT_TRUE(created && created->is_string()) << error_of(created);
    auto items = items_of("abc");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, from_base64(created->get<std::string>()));
    EXPECT_EQ(shell.get("abc", false), *created);
    EXPECT_EQ(shell.get("abc", true), *created);
}

// A write that the service refuses must leave the entry it was to replace:
// the bus refuses the store call (as a dismissed prompt or a service that
// went away would fail it), and the old secret is still there to be read.
TEST_F(CredentialStoreWithKeyring, AFailedWriteKeepsTheEntryItWasToReplace) {
    const std::vector<std::uint8_t> sixteen(16, 0x5A);
    ASSERT_NO_FATAL_FAILURE(plant("abc", sixteen));
    // The store goes to the default collection by its alias; the planted
    // item came in through the collection's own path before the refusal.
    ASSERT_TRUE(g_bus->set_policy_rules(
        "    <deny send_destination=\"org.freedesktop.secrets\" send_interface=\"org.freedesktop.Secret.Collection\"\n"
        "          send_member=\"CreateItem\"/>\n"));
    Shell shell;
    auto write = shell.store().write(downtime::vault_entry("abc"), std::vector<std::uint8_t>(32, 7));
    ASSERT_TRUE(g_bus->set_policy_rules(""));
    ASSERT_FALSE(write.has_value());
    EXPECT_NE(write.error().message.find("cannot store the entry"), std::string::npos) << write.error().message;

    auto items = items_of("abc");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, sixteen);
    EXPECT_EQ(error_of(shell.get("abc", false)), "stored secret is malformed");
}

// The keyring daemon may end and come back (a crash, a new login) while the
// shell runs; the store must then talk to the new one, not fail for good.
TEST_F(CredentialStoreWithKeyring, ADaemonThatRestartsIsReachedAgain) {
    Shell shell;
    auto created = shell.get("abc", true);
    ASSERT_TRUE(created) << error_of(created);

    keyring_.reset();
    auto daemon = KeyringDaemon::start(g_bus->address());
    ASSERT_TRUE(daemon) << daemon.error().message;
    keyring_ = std::move(*daemon);

    // A new home: the new keyring is empty.
    EXPECT_EQ(shell.get("abc", false), json(nullptr));
    auto again = shell.get("abc", true);
    ASSERT_TRUE(again && again->is_string()) << error_of(again);
    EXPECT_EQ(items_of("abc").size(), 1u);
}

// The unlock request goes to the service, which has no way to ask a user
// here (no prompter on this bus): the keyring stays locked, and a locked
// entry is neither "absent" nor silently kept when deletion was asked for.
TEST_F(CredentialStoreWithKeyring, AKeyringThatStaysLockedFailsReadsAndDeletes) {
    Shell shell(std::chrono::seconds(20));
    auto created = shell.get("abc", true);
    ASSERT_TRUE(created) << error_of(created);
    ASSERT_NO_FATAL_FAILURE(lock_default_collection());

    EXPECT_EQ(error_of(shell.get("abc", false)), "credential store read failed");
    EXPECT_EQ(error_of(shell.get("abc", true)), "credential store read failed");
    EXPECT_EQ(error_of(shell.remove("abc")), "credential store delete failed");
    EXPECT_EQ(items_of("abc").size(), 1u);
}

} // namespace
} // namespace velmora
