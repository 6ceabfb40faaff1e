// What a failed HTTP request says, the same on every system: the kinds of
// transport failure and one text for each. Each HttpClient backend sorts its
// own error codes into these kinds and adds its own words (libcurl's error
// buffer, WinHTTP's message for the code) after the common text, so a user or
// a log reader meets the same words for the same failure on Linux and on
// Windows. A sink's own error is not one of these: HttpClient::get hands it
// back unchanged. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/http_client.hpp"

namespace velmora {

enum class HttpFailure {
    BadAddress,        // not an absolute http or https address
    PlainHttpRefused,  // plain http where only https is allowed
    BadRequestHeader,  // a header the request line cannot carry as it is
    CannotStart,       // the system could not set the transfer up
    CannotResolve,     // the server's host name
    CannotConnect,     // refused or unreachable
    Tls,               // handshake, protocol version or certificate
    TimedOut,          // nothing moved for the request's stall limit
    TooManyRedirects,  // more than HttpClient::kMaxRedirects
    RedirectRefused,   // to an address whose scheme the request does not allow
    BadRedirect,       // a Location that is no usable address
    HeadersTooLarge,   // more than HttpClient::kMaxHeaderBytes
    InvalidResponse,   // not HTTP
    ConnectionLost,    // closed or reset in the middle of the exchange
    BodyCutShort,      // the connection ended before Content-Length bytes
    // The system's proxy settings for the address could not be read, or name
    // no proxy of a kind the client can use.
    ProxySettings,
    ProxyCannotResolve,  // the proxy's host name
    ProxyCannotConnect,  // the proxy refused the connection or is unreachable
    ProxyRefused,        // the proxy answered, but would not carry the request
    ProxyClosed,         // the proxy closed the connection without an answer
    Other,
};

// Where the exchange was when it failed: before the answer's head reached
// the sink, or while its body was being read.
enum class HttpStage { Request, Body };

struct HttpFailureFacts {
    HttpFailure kind = HttpFailure::Other;
    HttpStage stage = HttpStage::Request;
    std::string detail;           // the system's own words; may be empty
    std::string redirect_target;  // for RedirectRefused: where the redirect led
    // The proxy that carried (or was to carry) the request, as "host:port"
    // and never with its credentials; empty for a direct connection, or for
    // a proxy the system chose without saying which.
    std::string proxy;
};

// "error sending request for url (<request.url>): <text>[: <detail>]", or
// "error reading response body for url (…)…" once the head was handed over.
// The addresses are shown on one line whatever they hold. The proxy kinds
// name the proxy; any other failure on a connection through a proxy says so
// after its text (" (through the proxy host:port)").
Error http_error(const HttpRequest& request, const HttpFailureFacts& facts);

inline std::unexpected<Error> http_failed(const HttpRequest& request, const HttpFailureFacts& facts) {
    return std::unexpected(http_error(request, facts));
}

inline std::unexpected<Error> http_failed(const HttpRequest& request, HttpFailure kind, std::string detail = {},
                                          HttpStage stage = HttpStage::Request) {
    HttpFailureFacts facts;
    facts.kind = kind;
    facts.stage = stage;
    facts.detail = std::move(detail);
    return http_failed(request, facts);
}

inline std::unexpected<Error> http_redirect_refused(const HttpRequest& request, std::string target,
                                                    std::string detail = {}) {
    HttpFailureFacts facts;
    facts.kind = HttpFailure::RedirectRefused;
    facts.detail = std::move(detail);
    facts.redirect_target = std::move(target);
    return http_failed(request, facts);
}

// Whether the failure left the proxy (or, straight, the server) unreached:
// nothing of the request went out, so another way the system's proxy
// settings name for the address may still be tried.
bool unreachable(const HttpFailureFacts& facts);

// Whether a header can be sent as one "Name: value" line: a name without ':',
// and no line break or NUL in name or value that would end the line early
// (and smuggle in another header or cut the line short).
bool sendable_header(const HttpHeader& header);

// The request's headers as the backends send them, or the BadRequestHeader
// failure.
Status check_request_headers(const HttpRequest& request);

} // namespace velmora
