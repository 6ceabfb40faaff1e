/*
 * Decodes the configured key and the offer's signature, verifies the package bytes with them, and
 * then compares the signed version with the announced one. Each step returns its error at once.
 * The version comes last because it is read from the trusted comment, which is proven only after
 * verify has succeeded.
 */
#include "updater/package_verification.hpp"

#include "core/utf8.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

// A signature as long as a book is still named, but not quoted whole.
std::string shown(std::string_view text) {
    // The limit counts bytes. The one caller passes text that has already decoded as base64, so it
    // is ASCII and the cut can't split a character.
    constexpr std::size_t kShown = 120;
    return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "…";
}

// The signed version names the announced one: equal as semantic versions
// (leading 'v's dropped, build metadata included) or, when either does not
// parse, byte for byte.
bool same_version(const std::string& signed_text, const std::string& announced) {
    auto a = parse_semver(without_leading_v(signed_text));
    auto b = parse_semver(without_leading_v(announced));
    // "v1.2.0" matches "1.2.0", but "1.2.0+a" does not match "1.2.0+b". The fallback compares the
    // texts with their 'v's, so "v2024" and "2024", which don't parse, are different.
    if (a && b)
        return a->major == b->major && a->minor == b->minor && a->patch == b->patch &&
               a->pre_release == b->pre_release && a->build == b->build;
    return signed_text == announced;
}

} // namespace

Status verify_package(const Settings& settings, const UpdateOffer& offer, std::span<const std::uint8_t> package) {
    auto key_text = decode_base64(settings.pubkey, "the update-signing key");
    if (!key_text) return std::unexpected(key_text.error());
    if (!is_valid_utf8(*key_text)) return fail("the update-signing key does not decode to text");
    auto key = read_public_key(*key_text);
    if (!key) return std::unexpected(key.error());

    auto signature_text = decode_base64(offer.signature, "the package signature");
    if (!signature_text) return std::unexpected(signature_text.error());
    if (!is_valid_utf8(*signature_text))
        return fail("the package signature \"" + shown(offer.signature) +
                    "\" must be the base64 form of the package's signature file");
    auto signature = read_signature(*signature_text);
    if (!signature) return std::unexpected(signature.error());

    if (auto ok = verify(*key, *signature, package); !ok) return ok;

    // A version in the comment must match whatever the settings say; require_signed_version only
    // decides whether a comment without one is refused.
    if (auto version = signed_version(*signature)) {
        if (!same_version(*version, offer.version))
            return fail(std::string(kSignedForBefore) + *version + std::string(kSignedForMiddle) + offer.version +
                        std::string(kSignedForAfter));
    } else if (settings.require_signed_version) {
        return fail(std::string(kUnsignedVersion));
    }
    return {};
}

} // namespace velmora::updater
