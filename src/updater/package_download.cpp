#include "updater/package_download.hpp"

#include "updater/http_status.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

class PackageSink final : public HttpResponseSink {
public:
    PackageSink(BulkMemory& memory, const DownloadProgress& progress, std::uint64_t max_bytes)
        : bytes(memory, max_bytes), progress_(progress) {}

    PackageBuffer bytes;

    Status head(const HttpResponseHead& h) override {
        if (h.status < 200 || h.status > 299) {
            return fail(std::string(kDownloadStatusBefore) + status_text(h.status) +
                        std::string(kDownloadStatusAfter));
        }
        total_ = h.content_length;
        // The announced size up front: the package is held once, not in a
        // buffer that doubles as it grows.
        if (total_) return bytes.expect(*total_);
        return {};
    }

    Status body(std::string_view chunk) override {
        if (auto kept = bytes.append(chunk); !kept) return kept;
        if (progress_) progress_(chunk.size(), total_);
        return {};
    }

private:
    const DownloadProgress& progress_;
    std::optional<std::uint64_t> total_;
};

} // namespace

Result<PackageBuffer> receive_package(const HttpRequest& request, const HttpClient& http, BulkMemory& memory,
                                      const DownloadProgress& progress, std::uint64_t max_bytes) {
    PackageSink sink(memory, progress, max_bytes);
    if (auto got = http.get(request, sink); !got) return std::unexpected(got.error());
    return std::move(sink.bytes);
}

Result<PackageBuffer> download_package(const UpdateClient& client, const UpdateOffer& offer, const HttpClient& http,
                                       BulkMemory& memory, const DownloadProgress& progress,
                                       const std::function<void()>& finished, std::uint64_t max_bytes) {
    auto package = receive_package(client.request(offer.download_url, "application/octet-stream"), http, memory,
                                   progress, max_bytes);
    if (!package) return package;
    if (finished) finished();
    if (auto ok = verify_package(client.settings(), offer, package->bytes()); !ok) return std::unexpected(ok.error());
    return package;
}

} // namespace velmora::updater
