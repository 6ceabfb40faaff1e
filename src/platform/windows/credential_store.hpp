// Windows credential store: generic credentials of the current user in the
// Credential Manager (CredReadW, CredWriteW, CredDeleteW), found by target
// name. Entries are written with the entry's account as UserName, an empty
// TargetAlias, its comment, CRED_PERSIST_ENTERPRISE (the entry roams with
// the user's profile), no flags and no attributes; the secret is the blob
// itself, byte for byte. ERROR_NOT_FOUND is "no such entry"; every other
// error is a failure carrying the system's message.
//
// Any thread; each call is one system call.
#pragma once

#include "platform/credential_store.hpp"

namespace velmora::windows_platform {

class CredentialManagerStore final : public CredentialStore {
public:
    // The Credential Manager's own limits: a target name of 1 to 32,767
    // characters, a user name of at most 513, a comment of at most 256, all
    // valid UTF-8.
    Status accepts(const CredentialEntry& entry) const override;
    Result<std::optional<CredentialSecret>> read(const CredentialEntry& entry) override;
    // Secrets up to 2,560 bytes (CRED_MAX_CREDENTIAL_BLOB_SIZE).
    Status write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override;
    Result<CredentialRemoval> remove(const CredentialEntry& entry) override;
};

} // namespace velmora::windows_platform
