// Downloading an update package into memory, then proving it signed.
// Blocking; the update thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "platform/bulk_memory.hpp"
#include "platform/http_client.hpp"
#include "updater/package_buffer.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {

// After each chunk: its size, and the Content-Length when the server gave one.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// GET of the offer's download URL with the client's headers (Accept:
// application/octet-stream when they have none), the client's TLS settings,
// and plain http only with `dangerousInsecureTransportProtocol`. Fails with
// "`Download request failed with status: 404 Not Found`" for a status
// outside 200-299, with the HTTP client's message, for a package over the
// cap (`max_bytes`), or with the verification's error. The package is
// held in `memory`.
Result<PackageBuffer> download_package(const UpdateClient& client, const UpdateOffer& offer, const HttpClient& http,
                                       BulkMemory& memory, const DownloadProgress& progress = {},
                                       const std::function<void()>& finished = {},
                                       std::uint64_t max_bytes = kMaxPackageBytes);

// The transfer alone, the package not verified: `request` answered with a
// status in 200-299, its body in `memory`. The same failures as above but
// the verification's.
Result<PackageBuffer> receive_package(const HttpRequest& request, const HttpClient& http, BulkMemory& memory,
                                      const DownloadProgress& progress = {},
                                      std::uint64_t max_bytes = kMaxPackageBytes);

} // namespace velmora::updater
