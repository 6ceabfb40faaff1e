// HTTP GET over WinHTTP for the updater. Nothing is sent but the request's
// own headers and what HTTP itself needs (Host): no agent string of
// WinHTTP's, no cookies, no credentials to any server, no decompression.
// Each address goes through the proxy the user's settings name for it
// (proxy_choice.hpp); a proxy that asks for Windows sign-in gets the user's
// own credentials, and only a proxy: a 407 of a server, or one that cannot
// be told from a server's, is the answer's status and gets nothing.
// Redirects are followed here rather than by WinHTTP, so that the limit and
// the https-only rule hold for every hop, each hop asks for its own proxy,
// and a refused hop sends nothing. Blocking; any thread but the event
// loop's. Each call has sessions of its own, so calls on
// several threads do not share state.
#pragma once

#include "platform/http_client.hpp"

namespace velmora::windows_platform {

class WinHttpClient final : public HttpClient {
public:
    enum class Proxies {
        // WinHTTP's automatic proxy where the system has one, else the
        // user's settings as the client reads them.
        System,
        // WinHTTP's automatic proxy even where the client would read the
        // settings itself: under Wine, which takes that access type and goes
        // straight, the route WinHTTP chose with DIRECT as its answer.
        WinHttpAutomatic,
    };

    explicit WinHttpClient(Proxies proxies = Proxies::System) : proxies_(proxies) {}

    Status get(const HttpRequest& request, HttpResponseSink& sink) const override;

private:
    Proxies proxies_;
};

} // namespace velmora::windows_platform
