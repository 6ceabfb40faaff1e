// HTTP GET for the updater: one request, TLS checked unless the caller says
// otherwise, the answer handed over as it arrives. Blocking; any thread but
// the event loop's (a transfer may take minutes).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmora {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpTlsOptions {
    bool accept_invalid_certs = false;      // any certificate, expired or untrusted
    bool accept_invalid_hostnames = false;  // a trusted certificate for another host
};

struct HttpRequest {
    std::string url;                  // absolute http or https address
    std::vector<HttpHeader> headers;  // sent as given, nothing else but Host
    HttpTlsOptions tls;
    // Plain http for the address and for every redirect; otherwise both must
    // be https and anything else fails before a byte is sent.
    bool allow_plain_http = false;
    // A connection that moves no byte for this long fails, so a stalled
    // server cannot hold the caller for ever; a slow one that keeps sending
    // is waited for.
    std::chrono::seconds stall_limit{60};
};

// The final answer's status line and headers (after redirects).
struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;  // names as the server wrote them
    // Content-Length when present and a valid unsigned decimal number.
    std::optional<std::uint64_t> content_length;
};

// Receives one answer. An error from either call stops the transfer, and
// HttpClient::get fails with that very error.
class HttpResponseSink {
public:
    virtual ~HttpResponseSink() = default;
    virtual Status head(const HttpResponseHead& head) = 0;
    virtual Status body(std::string_view bytes) = 0;
};

class HttpClient {
public:
    // Redirects are followed at most this often.
    static constexpr int kMaxRedirects = 10;
    // Headers of one answer larger than this fail the request.
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

    virtual ~HttpClient() = default;

    // Sends the request and streams the answer into `sink`. Fails with a
    // message that names the request's address and says what went wrong in
    // the words of http_errors.hpp, the same on every system (no connection,
    // name resolution, TLS, too many redirects, a redirect to a refused
    // scheme, oversized headers, stall...), or with the sink's own error as
    // the sink gave it.
    virtual Status get(const HttpRequest& request, HttpResponseSink& sink) const = 0;
};

} // namespace velmora
