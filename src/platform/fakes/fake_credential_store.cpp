/*
 * Keeps secrets in a map keyed by target name alone; the other fields are stored but not compared.
 * Each port operation records its name and entry first, then returns a failure if one is set, and
 * only then reaches the map, so failed calls are on record too.
 */
#include "platform/fakes/fake_credential_store.hpp"

namespace velmora::fakes {

Status FakeCredentialStore::accepts(const CredentialEntry& entry) const {
    calls.push_back("accepts");
    seen.push_back(entry);
    if (fail_accepts) return fail(*fail_accepts);
    return {};
}

Result<std::optional<CredentialSecret>> FakeCredentialStore::read(const CredentialEntry& entry) {
    calls.push_back("read");
    seen.push_back(entry);
    if (fail_read) return fail(*fail_read);
    auto it = entries.find(entry.target_name);
    // A missing entry is a success that holds an empty optional, not an error.
    if (it == entries.end()) return std::optional<CredentialSecret>{};
    return std::optional<CredentialSecret>{it->second.secret};
}

Status FakeCredentialStore::write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) {
    calls.push_back("write");
    seen.push_back(entry);
    if (fail_write) return fail(*fail_write);
    entries.insert_or_assign(entry.target_name,
                             Stored{entry, CredentialSecret(secret.begin(), secret.end())});
    return {};
}

Result<CredentialRemoval> FakeCredentialStore::remove(const CredentialEntry& entry) {
    calls.push_back("remove");
    seen.push_back(entry);
    if (fail_remove) return fail(*fail_remove);
    // erase returns how many entries went, 0 or 1 here, which picks the outcome.
    return entries.erase(entry.target_name) ? CredentialRemoval::Deleted : CredentialRemoval::NotFound;
}

void FakeCredentialStore::put(const CredentialEntry& entry, CredentialSecret secret) {
    entries.insert_or_assign(entry.target_name, Stored{entry, std::move(secret)});
}

} // namespace velmora::fakes
