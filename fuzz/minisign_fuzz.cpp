// minisign keys and signatures as an endpoint or the settings may hand them
// over. The input is the public-key file's text, a NUL, the signature
// file's text, a NUL and the signed package (missing parts are empty).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "updater/minisign.hpp"
#include "updater/package_verification.hpp"

#include "require.hpp"

namespace {

using namespace velmora::updater;

using velmora::fuzzing::require;

// Splits off the text before the next NUL (all of it when there is none).
std::string_view take_part(std::string_view& rest) {
    const auto nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    return part;
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view key_text = take_part(rest);
    const std::string_view signature_text = take_part(rest);
    const std::string_view message = rest;

    // The decoder on the raw parts: standard base64 with padding only, so a
    // decoded text is exactly three bytes for every four characters, less
    // the padding.
    for (std::string_view part : {key_text, signature_text}) {
        if (auto decoded = decode_base64(part, "the part")) {
            require(part.size() % 4 == 0);
            require(decoded->size() <= part.size() / 4 * 3 && decoded->size() + 2 >= part.size() / 4 * 3);
        }
    }

    auto key = read_public_key(key_text);
    auto signature = read_signature(signature_text);
    bool verified = false;
    if (key && signature) {
        verified = verify(*key, *signature, bytes_of(message)).has_value();
        if (auto version = signed_version(*signature))
            require(signature->trusted_comment.find(*version) != std::string::npos);
    }

    // The files as the settings and the manifest carry them (base64 of their
    // text), and the parts as they are (mostly not base64 at all).
    UpdateOffer offer;
    offer.version = "1.0.0";
    for (const bool require_signed_version : {false, true}) {
        Settings settings;
        settings.require_signed_version = require_signed_version;
        settings.pubkey = base64(key_text);
        offer.signature = base64(signature_text);
        const bool accepted = verify_package(settings, offer, bytes_of(message)).has_value();
        // Nothing passes that the key, the signature and the package do not.
        if (accepted) require(verified);

        settings.pubkey = std::string(key_text);
        offer.signature = std::string(signature_text);
        (void)verify_package(settings, offer, bytes_of(message));
    }
    return 0;
}
