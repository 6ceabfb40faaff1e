// HTTP GET over WinHTTP for the updater. Nothing is sent but the request's
// own headers and what HTTP itself needs (Host): no agent string of
// WinHTTP's, no proxy, no cookies, no credentials, no decompression.
// Redirects are followed here rather than by WinHTTP, so that the limit and
// the https-only rule hold for every hop and a refused hop sends nothing.
// Blocking; any thread but the event loop's. Each call has a session of its
// own, so calls on several threads do not share state.
#pragma once

#include "platform/http_client.hpp"

namespace velmora::windows_platform {

class WinHttpClient final : public HttpClient {
public:
    Status get(const HttpRequest& request, HttpResponseSink& sink) const override;
};

} // namespace velmora::windows_platform
