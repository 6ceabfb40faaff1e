// The downtime secret vault: one secret of 32 random bytes per vault
// identifier, kept in the credential store under a name made from the
// identifier's SHA-256 digest. The identifier itself never reaches the store
// and is never logged; neither is a secret.
// Main thread (each call blocks on the credential store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credential_store.hpp"
#include "platform/random.hpp"

namespace velmora::downtime {

inline constexpr std::size_t kSecretSize = 32;
inline constexpr std::size_t kMaxVaultIdLength = 200;  // Unicode scalar values

// 1 to 200 Unicode scalar values, taken exactly as sent. Text that is not
// UTF-8 has no characters to count and is not an identifier.
bool is_valid_vault_id(std::string_view vault_id);

// The SHA-256 digest of the identifier's bytes in lower-case hexadecimal.
std::string vault_account(std::string_view vault_id);

// The whole entry for a (valid) identifier.
CredentialEntry vault_entry(std::string_view vault_id);

// The vault's secret as Base64 text; nothing when there is none and `create`
// is false. With `create`, a missing or malformed entry gets a new secret.
// Errors carry the fixed texts of texts.hpp.
Result<std::optional<std::string>> get_secret(CredentialStore& store, Random& random,
                                              std::string_view vault_id, bool create);

// Removes the vault's entry; a vault without one is fine.
Status delete_secret(CredentialStore& store, std::string_view vault_id);

} // namespace velmora::downtime
