// An in-memory credential store for unit tests. It keeps the port's contract
// (a missing entry is "not found", never a failure; a failed write or delete
// changes nothing), records what it was asked, and fails on request, one
// operation at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace velmora::fakes {

class FakeCredentialStore final : public CredentialStore {
public:
    struct Stored {
        CredentialEntry entry;
        CredentialSecret secret;
    };

    Status accepts(const CredentialEntry& entry) const override;
    Result<std::optional<CredentialSecret>> read(const CredentialEntry& entry) override;
    Status write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override;
    Result<CredentialRemoval> remove(const CredentialEntry& entry) override;

    // Puts an entry in place as another program would, bypassing failures
    // and the call record.
    void put(const CredentialEntry& entry, CredentialSecret secret);

    // Entries by target name.
    std::map<std::string, Stored> entries;

    // When set, the operation fails with this text and changes nothing.
    std::optional<std::string> fail_accepts;
    std::optional<std::string> fail_read;
    std::optional<std::string> fail_write;
    std::optional<std::string> fail_remove;

    // Every entry handed to any operation, in order; "accepts" included.
    mutable std::vector<CredentialEntry> seen;
    // Operations in order: "accepts", "read", "write", "remove".
    mutable std::vector<std::string> calls;
};

} // namespace velmora::fakes
