// minisign public keys and signatures (Ed25519; "Ed" signs the file itself,
// "ED" its BLAKE2b-512 hash), read from their text files and checked with
// libsodium. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmora::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it ("28690DFE05555CFF").
std::string key_id_text(const KeyId& id);

// Standard base64 with padding, nothing else (no white space, no URL-safe
// alphabet); `what` names the text in the error ("the public key").
Result<std::string> decode_base64(std::string_view text, std::string_view what);

// The text of a public-key file: "untrusted comment: ..." and the base64
// line of "Ed", the key id and the key. Lines end with LF or CRLF.
Result<MinisignPublicKey> read_public_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature line.
Result<MinisignSignature> read_signature(std::string_view file_text);

// The key ids match, the signature covers `message` and the global signature
// covers the signature and the trusted comment.
Status verify(const MinisignPublicKey& key, const MinisignSignature& signature,
              std::span<const std::uint8_t> message);

// The value of the trusted comment's first tab-separated field that begins
// with "version:"; nothing when there is none.
std::optional<std::string> signed_version(const MinisignSignature& signature);

} // namespace velmora::updater
