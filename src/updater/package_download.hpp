// Downloading an update package into memory, then proving it signed.
// Blocking; the update thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "platform/http_client.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {

// The largest package the shell downloads: the whole package is held in
// memory until it is installed, so an endless or enormous answer is refused
// instead of exhausting memory.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;  // 1 GiB

// After each chunk: its size, and the Content-Length when the server gave one.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// GET of the offer's download URL with the client's headers (Accept:
// application/octet-stream when they have none), the client's TLS settings,
// and plain http only with `dangerousInsecureTransportProtocol`. Fails with
// "`Download request failed with status: 404 Not Found`" for a status
// outside 200-299, with the HTTP client's message, for a package over the
// cap (`max_bytes`), or with the verification's error.
Result<std::vector<std::uint8_t>> download_package(const UpdateClient& client, const UpdateOffer& offer,
                                                   const HttpClient& http, const DownloadProgress& progress = {},
                                                   const std::function<void()>& finished = {},
                                                   std::uint64_t max_bytes = kMaxPackageBytes);

} // namespace velmora::updater
