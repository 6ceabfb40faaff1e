#include "downtime/vault.hpp"

#include <array>

#include <sodium.h>

#include "core/diagnostics.hpp"
#include "downtime/texts.hpp"

namespace velmora::downtime {

namespace {

// Counts the Unicode scalar values of strict UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF. Nothing for text that is not UTF-8.
std::optional<std::size_t> count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = byte(i + k);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        i += length;
        ++count;
    }
    return count;
}

// libsodium asks to be initialised before use. For the digest and Base64
// used here that only picks faster code for this CPU; they are correct
// either way, so a failed initialisation is not an error of ours. (The
// secrets come from the Random port, never from libsodium.)
void prepare_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

std::unexpected<Error> fail_with(std::string_view text) { return fail(std::string(text)); }

// The system's own words go to the diagnostic log only: the page gets the
// fixed text. They name the entry by its digest at most, never the vault.
std::unexpected<Error> fail_logged(std::string_view text, const Error& cause) {
    log_record(LogLevel::Error, std::string(text) + ": " + cause.message);
    return fail_with(text);
}

// Standard Base64 with padding: 44 characters for a secret.
std::string to_base64(std::span<const std::uint8_t> bytes) {
    prepare_sodium();
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);  // the terminating NUL the encoder writes
    return text;
}

} // namespace

bool is_valid_vault_id(std::string_view vault_id) {
    auto count = count_scalar_values(vault_id);
    return count && *count >= 1 && *count <= kMaxVaultIdLength;
}

std::string vault_account(std::string_view vault_id) {
    prepare_sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(vault_id.data()),
                       vault_id.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

CredentialEntry vault_entry(std::string_view vault_id) {
    std::string account = vault_account(vault_id);
    std::string target = account + "." + std::string(kVaultService);
    return CredentialEntry{std::move(target), std::string(kVaultService), std::move(account),
                           std::string(kVaultEntryComment)};
}

Result<std::optional<std::string>> get_secret(CredentialStore& store, Random& random,
                                              std::string_view vault_id, bool create) {
    if (!is_valid_vault_id(vault_id)) return fail_with(kInvalidVaultId);
    CredentialEntry entry = vault_entry(vault_id);
    if (auto accepted = store.accepts(entry); !accepted)
        return fail_logged(kStoreUnavailable, accepted.error());

    auto stored = store.read(entry);
    if (!stored) return fail_logged(kStoreReadFailed, stored.error());
    if (*stored) {
        CredentialSecret& secret = **stored;
        if (secret.size() == kSecretSize) {
            std::string text = to_base64(secret);
            sodium_memzero(secret.data(), secret.size());
            return text;
        }
        // Written by something other than this shell. Only an explicit
        // request to create replaces it.
        sodium_memzero(secret.data(), secret.size());
        if (!create) return fail_with(kSecretMalformed);
    } else if (!create) {
        return std::optional<std::string>{};
    }

    std::array<std::uint8_t, kSecretSize> fresh{};
    if (auto filled = random.fill(fresh); !filled)
        return fail_logged(kRandomUnavailable, filled.error());
    Status written = store.write(entry, fresh);
    std::string text = written ? to_base64(fresh) : std::string();
    sodium_memzero(fresh.data(), fresh.size());
    if (!written) return fail_logged(kStoreWriteFailed, written.error());
    return text;
}

Status delete_secret(CredentialStore& store, std::string_view vault_id) {
    if (!is_valid_vault_id(vault_id)) return fail_with(kInvalidVaultId);
    CredentialEntry entry = vault_entry(vault_id);
    if (auto accepted = store.accepts(entry); !accepted)
        return fail_logged(kStoreUnavailable, accepted.error());
    // Deleted or never there: either way the vault is now empty.
    if (auto removed = store.remove(entry); !removed)
        return fail_logged(kStoreDeleteFailed, removed.error());
    return {};
}

} // namespace velmora::downtime
