/*
 * Fetches an offer's package into memory and hands the bytes out only after verify_package has
 * accepted them. The HTTP client feeds a PackageSink, which tests the status and announced length
 * first and then appends each chunk under the same size cap. `finished` runs between transfer and
 * verification, so it can be called for a package that is then refused.
 */
#include "updater/package_download.hpp"

#include "updater/http_status.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

std::unexpected<Error> too_large(std::uint64_t max_bytes) {
    return fail("the update package is larger than " + std::to_string(max_bytes) +
                " bytes, the most the shell downloads");
}

class PackageSink final : public HttpResponseSink {
public:
    PackageSink(const DownloadProgress& progress, std::uint64_t max_bytes) : progress_(progress), max_(max_bytes) {}

    std::vector<std::uint8_t> bytes;

    Status head(const HttpResponseHead& h) override {
        if (h.status < 200 || h.status > 299) {
            return fail(std::string(kDownloadStatusBefore) + status_text(h.status) +
                        std::string(kDownloadStatusAfter));
        }
        total_ = h.content_length;
        if (total_ && *total_ > max_) return too_large(max_);
        // The exact size up front: the package is held once, not in a
        // buffer that doubles as it grows.
        if (total_) bytes.reserve(static_cast<std::size_t>(*total_));
        return {};
    }

    Status body(std::string_view chunk) override {
        // Checked before the insert, so the buffer never holds more than max_: with a cap of 10
        // and 8 bytes held, a chunk of 2 fits and one of 3 fails. The test in head can't replace
        // this one, as the length may not have been announced.
        if (bytes.size() + chunk.size() > max_) return too_large(max_);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        if (progress_) progress_(chunk.size(), total_);
        return {};
    }

private:
    // A reference, so the callback must outlive the sink, as download_package's parameter does.
    const DownloadProgress& progress_;
    std::uint64_t max_;
    std::optional<std::uint64_t> total_;
};

} // namespace

Result<std::vector<std::uint8_t>> download_package(const UpdateClient& client, const UpdateOffer& offer,
                                                   const HttpClient& http, const DownloadProgress& progress,
                                                   const std::function<void()>& finished,
                                                   std::uint64_t max_bytes) {
    HttpRequest request = client.request(offer.download_url, "application/octet-stream");
    PackageSink sink(progress, max_bytes);
    if (auto got = http.get(request, sink); !got) return std::unexpected(got.error());
    if (finished) finished();
    if (auto ok = verify_package(client.settings(), offer, sink.bytes); !ok) return std::unexpected(ok.error());
    // A member is not moved out on return by itself; without std::move the whole package would be
    // copied.
    return std::move(sink.bytes);
}

} // namespace velmora::updater
