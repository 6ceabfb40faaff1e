// The current user's credential store: small binary secrets kept by the
// operating system under a name. On Windows the Credential Manager (generic
// credentials, found by target name); on Linux the Secret Service.
//
// Each operation has three outcomes: it found the entry, it found none (a
// normal answer, never an error), or the store failed, with the system's own
// text in the error. Callers decide what a failure means to the user.
//
// Main thread: the calls block until the store has answered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora {

// One entry as the caller forms it. Every field is plain text; the store
// keeps whichever of them its platform has a place for.
struct CredentialEntry {
    // The entry's name: it is found, written and deleted by this. It must
    // name the entry exactly as (service, account) do.
    std::string target_name;
    // The kind of entry, the same for all entries of one feature.
    std::string service;
    // The entry's user name (Windows UserName; a lookup attribute on Linux).
    std::string account;
    // Written with the entry for whoever inspects the store; never read back.
    std::string comment;
};

using CredentialSecret = std::vector<std::uint8_t>;

enum class CredentialRemoval { Deleted, NotFound };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Whether this store can hold an entry with these fields (the Windows
    // credential manager limits the lengths of names, the Secret Service
    // wants UTF-8 text). Touches nothing.
    virtual Status accepts(const CredentialEntry& entry) const = 0;

    // The entry's secret bytes, or nothing when there is no such entry.
    virtual Result<std::optional<CredentialSecret>> read(const CredentialEntry& entry) = 0;

    // Creates the entry or replaces the one of the same name, with `secret`
    // as its content. A failed write leaves what was there before.
    virtual Status write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) = 0;

    virtual Result<CredentialRemoval> remove(const CredentialEntry& entry) = 0;
};

} // namespace velmora
