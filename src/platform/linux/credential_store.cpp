#include "platform/linux/credential_store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The D-Bus path calls (creating an item in a collection named by its path,
// and learning the new item's path) are marked unstable by libsecret, though
// unchanged since they came; the store needs the new item's path.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "core/diagnostics.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kContentType = "application/octet-stream";
// The default collection by its alias, which the service resolves (and
// creates, where there is none yet) itself.
constexpr const char* kDefaultCollectionPath = "/org/freedesktop/secrets/aliases/default";

// libsecret adds the schema's name to every item it stores (the attribute
// "xdg:schema") and matches it on lookup, so our items never collide with
// another program's that happen to use the same two attribute names.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "net.velmora.desktop.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* t) const {
        if (t) g_hash_table_unref(t);
    }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const {
        if (v) secret_value_unref(v);
    }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A list of owned GObjects, as the search calls return it.
struct ObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// Cancels the operation's calls once the deadline passes. libsecret's
// synchronous calls run a private main context of their own, so a timeout
// source on ours would never fire while they block; a watcher thread does,
// and g_cancellable_cancel may be called from any thread.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}

    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

    // The error of a failed call: the system's text, or the deadline's when
    // it was the deadline that ended the call.
    Error failure(const GError* error, std::string_view doing) const {
        if (g_cancellable_is_cancelled(cancellable_.get()))
            return Error{std::string(doing) + ": the Secret Service did not answer within " +
                         std::to_string(limit_.count()) + " ms"};
        std::string text = error && error->message ? error->message : "unknown error";
        return Error{std::string(doing) + ": " + text};
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit_, [this] { return finished_; }))
            g_cancellable_cancel(cancellable_.get());
    }

    std::chrono::milliseconds limit_;
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread watcher_;  // last: starts once everything it reads exists
};

// A proxy of our own for each operation, not libsecret's shared one: the
// shared proxy keeps the session it opened first, and after the keyring
// daemon restarts (a crash, a new login) every call through it would fail
// until the shell ends. The session is opened here so that a missing service
// shows up as this step's error.
Result<GObjectPtr<SecretService>> open_service(const Deadline& deadline) {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw));
    GErrorPtr error(raw);
    if (!service) return std::unexpected(deadline.failure(error.get(), "cannot reach the Secret Service"));
    return service;
}

HashTablePtr attributes_of(const CredentialEntry& entry) {
    return HashTablePtr(secret_attributes_build(credential_schema(), kServiceAttribute,
                                                entry.service.c_str(), kAccountAttribute,
                                                entry.account.c_str(), nullptr));
}

// Every item of the entry (normally one; another program may have added a
// twin), each unlocked where the service lets us. Locked ones stay in the
// list and the caller decides.
Result<ObjectListPtr> find_items(SecretService* service, const CredentialEntry& entry,
                                 const Deadline& deadline, bool load_secrets) {
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    HashTablePtr attributes = attributes_of(entry);
    GError* raw = nullptr;
    ObjectListPtr items(secret_service_search_sync(service, credential_schema(), attributes.get(),
                                                   flags, deadline.cancellable(), &raw));
    GErrorPtr error(raw);
    if (error) return std::unexpected(deadline.failure(error.get(), "cannot search the keyring"));
    return items;
}

std::unexpected<Error> still_locked() {
    return fail("the keyring holding the entry is locked and was not unlocked");
}

// The default collection, made when the account has none yet (the service
// asks the user for its password) and unlocked if it is locked and the
// service lets us. The store call would otherwise meet a missing or locked
// collection with an error of its own making; doing both first is what lets
// the user answer the prompt.
Status ready_default_collection(SecretService* service, const Deadline& deadline) {
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    GErrorPtr error(raw);
    if (error) return std::unexpected(deadline.failure(error.get(), "cannot open the default keyring"));
    if (!collection) {
        collection.reset(secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, deadline.cancellable(), &raw));
        error.reset(raw);
        if (!collection) return std::unexpected(deadline.failure(error.get(), "cannot create the default keyring"));
        return {};
    }
    if (!secret_collection_get_locked(collection.get())) return {};

    GList one{collection.get(), nullptr, nullptr};
    GList* unlocked_raw = nullptr;
    secret_service_unlock_sync(service, &one, deadline.cancellable(), &unlocked_raw, &raw);
    ObjectListPtr unlocked(unlocked_raw);
    error.reset(raw);
    if (error) return std::unexpected(deadline.failure(error.get(), "cannot unlock the default keyring"));
    if (!unlocked) return still_locked();
    return {};
}

// Deletes every unlocked item of `items` but the one at `keep_path`; locked
// ones are left, as reads skip them too.
Status delete_unlocked(GList* items, const Deadline& deadline, const char* what,
                       const char* keep_path = nullptr) {
    for (GList* node = items; node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) continue;
        if (keep_path && g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)), keep_path) == 0)
            continue;
        GError* raw = nullptr;
        gboolean deleted = secret_item_delete_sync(SECRET_ITEM(node->data), deadline.cancellable(), &raw);
        GErrorPtr error(raw);
        if (!deleted) return std::unexpected(deadline.failure(error.get(), what));
    }
    return {};
}

// Stores `secret` as the entry's item in the default collection, replacing
// the item there with the same attributes, and answers the item's object path.
Result<GCharPtr<gchar>> store_item(SecretService* service, const CredentialEntry& entry,
                                   std::span<const std::uint8_t> secret, const Deadline& deadline) {
    // The attributes as libsecret's schema calls write them, with the
    // schema's name, so that lookups by the schema find the item.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", kServiceAttribute, entry.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", kAccountAttribute, entry.account.c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", credential_schema()->name);
    HashTablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                  reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(entry.target_name.c_str())));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));

    // libsecret copies the bytes into memory of its own that it wipes.
    SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), kContentType));
    GError* raw = nullptr;
    GCharPtr<gchar> path(secret_service_create_item_dbus_path_sync(
        service, kDefaultCollectionPath, properties.get(), value.get(), SECRET_ITEM_CREATE_REPLACE,
        deadline.cancellable(), &raw));
    GErrorPtr error(raw);
    if (!path) return std::unexpected(deadline.failure(error.get(), "cannot store the entry"));
    return path;
}

bool is_text(const std::string& s) {
    return !s.empty() && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

} // namespace

Status SecretServiceStore::accepts(const CredentialEntry& entry) const {
    // Attribute values and labels travel as D-Bus strings: UTF-8 without NUL.
    if (!is_text(entry.service) || !is_text(entry.account) || !is_text(entry.target_name))
        return fail("the Secret Service takes only non-empty UTF-8 names without NUL");
    return {};
}

Result<std::optional<CredentialSecret>> SecretServiceStore::read(const CredentialEntry& entry) {
    Deadline deadline(deadline_);
    auto service = open_service(deadline);
    if (!service) return std::unexpected(std::move(service.error()));
    auto items = find_items(service->get(), entry, deadline, true);
    if (!items) return std::unexpected(std::move(items.error()));
    if (!*items) return std::optional<CredentialSecret>{};

    SecretItem* item = nullptr;
    for (GList* node = items->get(); node && !item; node = node->next)
        if (!secret_item_get_locked(SECRET_ITEM(node->data))) item = SECRET_ITEM(node->data);
    if (!item) return still_locked();
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return fail("the Secret Service did not hand over the entry's secret");
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return std::optional<CredentialSecret>(CredentialSecret(bytes, bytes + length));
}

Status SecretServiceStore::write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) {
    Deadline deadline(deadline_);
    auto service = open_service(deadline);
    if (!service) return std::unexpected(std::move(service.error()));
    if (auto ready = ready_default_collection(service->get(), deadline); !ready) return ready;

    // The new item first: the service replaces the entry's item in the
    // default collection in one step, so a store that fails (a dismissed
    // prompt, the deadline, a service that went away) leaves the old secret
    // where it was.
    auto stored = store_item(service->get(), entry, secret, deadline);
    if (!stored) return std::unexpected(std::move(stored.error()));

    // Then every other item under the same name: a twin that another program
    // left in another collection (or beside ours) could otherwise be what a
    // later read finds instead of the new secret. The write itself is done:
    // a twin that cannot be removed now is logged, not reported as a failed
    // write of a secret that was stored.
    auto items = find_items(service->get(), entry, deadline, false);
    Status removed = items ? delete_unlocked(items->get(), deadline, "cannot remove an older copy of the entry",
                                             stored->get())
                           : Status(std::unexpected(std::move(items.error())));
    if (!removed) log_record(LogLevel::Error, removed.error().message);
    return {};
}

Result<CredentialRemoval> SecretServiceStore::remove(const CredentialEntry& entry) {
    Deadline deadline(deadline_);
    auto service = open_service(deadline);
    if (!service) return std::unexpected(std::move(service.error()));
    // Not secret_service_clear: it skips locked items and would then answer
    // "nothing there" for an entry that stays.
    auto items = find_items(service->get(), entry, deadline, false);
    if (!items) return std::unexpected(std::move(items.error()));
    if (!*items) return CredentialRemoval::NotFound;

    for (GList* node = items->get(); node; node = node->next)
        if (secret_item_get_locked(SECRET_ITEM(node->data))) return still_locked();
    if (auto deleted = delete_unlocked(items->get(), deadline, "cannot delete the entry"); !deleted)
        return std::unexpected(std::move(deleted.error()));
    return CredentialRemoval::Deleted;
}

} // namespace velmora::linux_platform
