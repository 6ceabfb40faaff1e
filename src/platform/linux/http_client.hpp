// HTTP GET with libcurl (OpenSSL): the system's CA store, or a file of
// trusted certificates given by the caller, and for each address (redirect
// hops included) the proxy the system names for it. One easy handle per
// request, so the client holds no connection between requests; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/http_client.hpp"
#include "platform/linux/proxy_choice.hpp"

namespace velmora::linux_platform {

class CurlHttpClient final : public HttpClient {
public:
    // `ca_file`: PEM certificates to trust instead of the system's store
    // (nothing: the system's store), for the server and for an https proxy.
    // `proxies`: the system's proxy answers for an address.
    explicit CurlHttpClient(std::optional<std::filesystem::path> ca_file = std::nullopt,
                            ProxyLookup proxies = system_proxy_answers);

    Status get(const HttpRequest& request, HttpResponseSink& sink) const override;

private:
    std::optional<std::filesystem::path> ca_file_;
    ProxyLookup proxies_;
};

} // namespace velmora::linux_platform
