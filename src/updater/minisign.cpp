/*
 * Turns the text of minisign key and signature files into fixed-size structs and checks a message
 * against them with libsodium. Both readers split the text into lines, decode the base64 ones and
 * copy fields out by byte offset, so a struct they return has passed the line-count, length and
 * algorithm checks. verify then compares the key ids, checks the signature over the message and
 * last the global signature over signature and trusted comment. signed_version reads the trusted
 * comment without checking anything, so its answer is proven only once verify has succeeded on the
 * same signature.
 */
#include "updater/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace velmora::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limit on a comment line.
constexpr std::size_t kMaxCommentBytes = 1024;

// The lines of a key or signature file, each without its LF or CRLF; a last
// line may end without one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b": the final newline adds no line, but a second one would add an empty line, and the
    // readers compare the count exactly.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, end + 1 would wrap round to 0 and the last line would be pushed
        // forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// sodium_init returns 0 the first time, 1 when the library is already set up and a negative number
// on failure, so only the last case aborts.
void init_sodium() {
    // Safe to call more than once and from several threads.
    if (sodium_init() < 0) std::abort();
}

} // namespace

std::string key_id_text(const KeyId& id) {
    // As minisign prints it: the id as a little-endian number, in hex.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Going from the last byte to the first puts the most significant byte in front: FF 5C 55 05
    // FE 0D 69 28 becomes "28690DFE05555CFF".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += hex[*it >> 4];
        out += hex[*it & 15];
    }
    return out;
}

Result<std::string> decode_base64(std::string_view text, std::string_view what) {
    init_sodium();
    // Four characters hold at most three bytes, and the extra 3 covers an incomplete last group
    // and keeps the buffer non-empty for empty text. A 56-character key line gets 45 bytes of room
    // for its 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, the decoder stops at a foreign character and reports success for
    // what came before it. Comparing `end` with the end of the text is what refuses such input;
    // the null argument means that no characters are skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail(std::string(what) + " is not valid base64");
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> read_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted) || lines[0].size() > kMaxCommentBytes)
        return fail("the public key is not a minisign public key: expected an \"untrusted comment: \" line and a "
                    "key line");
    auto raw = decode_base64(lines[1], "the public key's key line");
    if (!raw) return std::unexpected(raw.error());
    // Two bytes of algorithm, eight of key id and 32 of key. This must come before the copies
    // below, which read up to byte 42 without a check of their own.
    if (raw->size() != 2 + 8 + 32) return fail("the public key's key line has the wrong length");
    if (raw->compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignSignature> read_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted) ||
        lines[0].size() > kMaxCommentBytes || lines[2].size() > kMaxCommentBytes)
        return fail("the signature is not a minisign signature file: expected an untrusted comment, a signature "
                    "line, a \"trusted comment: \" line and a global signature line");
    auto raw = decode_base64(lines[1], "the signature line");
    if (!raw) return std::unexpected(raw.error());
    // The same layout as a key line, with a 64-byte signature in place of the key: 74 bytes.
    if (raw->size() != 2 + 8 + 64) return fail("the signature line has the wrong length");
    MinisignSignature sig;
    // The two algorithm marks differ only in the case of the second letter, so the comparison must
    // stay case-sensitive.
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0)
        return fail("the signature uses an algorithm other than Ed25519");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // The prefix is dropped because the global signature covers the comment's text without it;
    // verify appends this string as it is.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3], "the global signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != 64) return fail("the global signature has the wrong length");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Status verify(const MinisignPublicKey& key, const MinisignSignature& signature,
              std::span<const std::uint8_t> message) {
    init_sodium();
    // Matching ids prove nothing by themselves. Testing them first lets a package signed with
    // another key be reported as such, with both ids, instead of as a plain mismatch.
    if (key.key_id != signature.key_id)
        return fail("the package was signed with key " + key_id_text(signature.key_id) +
                    ", not with the update-signing key " + key_id_text(key.key_id));
    int checked;
    if (signature.prehashed) {
        // crypto_generichash is BLAKE2b, and the largest output size is the 64 bytes that
        // prehashed signatures cover. A shorter hash would make every one of them fail.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                              key.key.data());
    }
    if (checked != 0) return fail("the package does not match its signature");
    // The global signature covers the 64 signature bytes followed directly by the comment's bytes,
    // so a 30-byte comment makes 94 bytes. This is the check that ties the comment, and any
    // version in it, to the key.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail("the signature's trusted comment does not match its global signature");
    return {};
}

std::optional<std::string> signed_version(const MinisignSignature& signature) {
    std::string_view rest = signature.trusted_comment;
    constexpr std::string_view kField = "version:";
    for (;;) {
        // With no tab left, substr takes the whole rest, so the last field is still tested before
        // the loop gives up. "file:a\tversion:1.2.0" gives "1.2.0", and a bare "version:" gives an
        // empty string rather than nothing.
        auto tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

} // namespace velmora::updater
