// Proof that an update package is the one the update-signing key signed, for
// the version the endpoint announced. Runs after the download and again
// before the installation. Pure; the update thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "updater/settings.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {

// The `pubkey` setting and the offer's signature are base64 of the public-key
// and signature files' text. Fails with the decoder's, the reader's or the
// verifier's message, or with the signed-version texts.
Status verify_package(const Settings& settings, const UpdateOffer& offer, std::span<const std::uint8_t> package);

} // namespace velmora::updater
