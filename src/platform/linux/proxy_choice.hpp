// Which proxy carries a request of the libcurl client: the system's answer
// for each address, the same the web view gets. GIO's default proxy resolver
// gives it (glib-networking: the desktop's proxy settings and PAC files, or
// the http_proxy/https_proxy/no_proxy environment); the shell configures no
// proxy of its own. Blocking (a PAC file may be fetched); any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/http_errors.hpp"
#include "platform/linux/curl_library.hpp"

namespace velmora::linux_platform {

// The system's answers for an address, best first, as proxy URIs
// ("direct://", "http://user:pass@host:port", "socks5://host:port"...).
using ProxyLookup = std::function<Result<std::vector<std::string>>(const std::string& url)>;

// GIO's default proxy resolver.
Result<std::vector<std::string>> system_proxy_answers(const std::string& url);

// One way to the server: straight, or through one proxy.
struct ProxyRoute {
    enum class Kind { Direct, Http, Https, Socks4, Socks4a, Socks5 };
    Kind kind = Kind::Direct;
    std::string host;  // IPv6 addresses in brackets
    int port = 0;
    std::string user;  // decoded; both empty when the answer has none
    std::string password;

    bool direct() const { return kind == Kind::Direct; }
    // "host:port", the only part of a proxy a message shows.
    std::string shown() const;
};

// One answer of the resolver; nothing for a kind libcurl cannot use. A
// missing port is the scheme's usual one, as GIO reads it (http 80, https
// 443, SOCKS 1080).
std::optional<ProxyRoute> proxy_route(std::string_view answer);

// The routes for `url`, in the resolver's order, leaving out answers of
// kinds libcurl cannot use; the ProxySettings failure when the lookup fails
// or leaves nothing.
std::expected<std::vector<ProxyRoute>, HttpFailureFacts> proxy_routes(const ProxyLookup& lookup,
                                                                      const std::string& url);

// Sets the easy handle to take `route`, and nothing of the environment.
// `ca_file`: the certificates that verify an https proxy (null: the
// system's store).
void use_route(const CurlLibrary& curl, CURL* easy, const ProxyRoute& route, const char* ca_file);

// Sorts a failed transfer through `route` into the proxy's failures: the
// proxy unreachable, its refusal (with `proxy_status_line`, the status line
// it answered the tunnel request with, or the SOCKS reply), or a connection
// it closed; other failures keep their kind and learn which proxy carried
// them. Credentials written in the settings are kept out of the detail.
void describe_proxy_failure(const CurlLibrary& curl, CURL* easy, CURLcode code, const ProxyRoute& route,
                            std::string_view proxy_status_line, HttpFailureFacts& facts);

} // namespace velmora::linux_platform
