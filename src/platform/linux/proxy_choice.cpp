#include "platform/linux/proxy_choice.hpp"

#include <memory>
#include <utility>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {
namespace {

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};

struct SchemeKind {
    std::string_view scheme;
    ProxyRoute::Kind kind;
    int usual_port;
};
// "socks" is what libproxy writes for "try every SOCKS version"; GIO's own
// resolvers spell the versions out, best first.
constexpr SchemeKind kSchemes[] = {
    {"direct", ProxyRoute::Kind::Direct, 0},    {"http", ProxyRoute::Kind::Http, 80},
    {"https", ProxyRoute::Kind::Https, 443},    {"socks5", ProxyRoute::Kind::Socks5, 1080},
    {"socks", ProxyRoute::Kind::Socks5, 1080},  {"socks4a", ProxyRoute::Kind::Socks4a, 1080},
    {"socks4", ProxyRoute::Kind::Socks4, 1080},
};

// What libcurl is told for each kind. SOCKS 5 and 4a leave the server's name
// to the proxy, as GIO's own SOCKS code does: behind a proxy the local
// resolver often knows no outside name. SOCKS 4 can only carry an address.
struct CurlKind {
    ProxyRoute::Kind kind;
    const char* scheme;
    long type;
};
constexpr CurlKind kCurlKinds[] = {
    {ProxyRoute::Kind::Http, "http", CURLPROXY_HTTP},
    {ProxyRoute::Kind::Https, "https", CURLPROXY_HTTPS},
    {ProxyRoute::Kind::Socks5, "socks5h", CURLPROXY_SOCKS5_HOSTNAME},
    {ProxyRoute::Kind::Socks4a, "socks4a", CURLPROXY_SOCKS4A},
    {ProxyRoute::Kind::Socks4, "socks4", CURLPROXY_SOCKS4},
};

// What a SOCKS proxy's reply codes mean, in the words of the protocol.
struct SocksReply {
    CURLproxycode code;
    std::string_view words;
};
constexpr SocksReply kSocksReplies[] = {
    {CURLPX_REPLY_GENERAL_SERVER_FAILURE, "general SOCKS server failure"},
    {CURLPX_REPLY_NOT_ALLOWED, "connection not allowed by its rules"},
    {CURLPX_REPLY_NETWORK_UNREACHABLE, "network unreachable"},
    {CURLPX_REPLY_HOST_UNREACHABLE, "host unreachable"},
    {CURLPX_REPLY_CONNECTION_REFUSED, "connection refused by the server"},
    {CURLPX_REPLY_TTL_EXPIRED, "TTL expired"},
    {CURLPX_REPLY_COMMAND_NOT_SUPPORTED, "command not supported"},
    {CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED, "address type not supported"},
    {CURLPX_REQUEST_FAILED, "request rejected or failed"},
};

// SOCKS failures that mean the proxy went away in the middle of its
// handshake rather than saying no.
bool socks_closed(CURLproxycode code) {
    return code == CURLPX_RECV_ADDRESS || code == CURLPX_RECV_AUTH || code == CURLPX_RECV_CONNECT ||
           code == CURLPX_RECV_REQACK;
}

// "407 Proxy Authentication Required" from "HTTP/1.1 407 Proxy Authentication Required".
std::string status_of_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    if (const std::size_t space = line.find(' '); space != std::string_view::npos) line.remove_prefix(space + 1);
    return std::string(line);
}

void hide(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

} // namespace

Result<std::vector<std::string>> system_proxy_answers(const std::string& url) {
    // The default resolver is GIO's own and lives as long as the process.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GError* raw_error = nullptr;
    std::unique_ptr<gchar*, StrvFree> answers(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!answers) return fail(error ? error->message : "the proxy resolver gave no answer");
    std::vector<std::string> out;
    for (gchar** a = answers.get(); *a; ++a) out.emplace_back(*a);
    return out;
}

std::string ProxyRoute::shown() const { return direct() ? std::string() : host + ":" + std::to_string(port); }

std::optional<ProxyRoute> proxy_route(std::string_view answer) {
    const std::string text(answer);
    gchar* scheme = nullptr;
    gchar* user = nullptr;
    gchar* password = nullptr;
    gchar* host = nullptr;
    gint port = -1;
    const gboolean split = g_uri_split_with_user(text.c_str(), G_URI_FLAGS_HAS_PASSWORD, &scheme, &user, &password,
                                                 nullptr, &host, &port, nullptr, nullptr, nullptr, nullptr);
    GCharPtr<gchar> owned_scheme(scheme), owned_user(user), owned_password(password), owned_host(host);
    if (!split || !scheme) return std::nullopt;
    const SchemeKind* known = nullptr;
    for (const auto& s : kSchemes)
        if (g_ascii_strcasecmp(scheme, std::string(s.scheme).c_str()) == 0) known = &s;
    if (!known) return std::nullopt;
    ProxyRoute route;
    route.kind = known->kind;
    if (route.direct()) return route;
    if (!host || !*host) return std::nullopt;
    const std::string_view name(host);
    route.host = name.find(':') != std::string_view::npos ? "[" + std::string(name) + "]" : std::string(name);
    route.port = port > 0 ? port : known->usual_port;
    if (user) route.user = user;
    if (password) route.password = password;
    return route;
}

std::expected<std::vector<ProxyRoute>, HttpFailureFacts> proxy_routes(const ProxyLookup& lookup,
                                                                      const std::string& url) {
    HttpFailureFacts failure;
    failure.kind = HttpFailure::ProxySettings;
    auto answers = lookup(url);
    if (!answers) {
        failure.detail = answers.error().message;
        return std::unexpected(failure);
    }
    std::vector<ProxyRoute> routes;
    std::string unusable;
    for (const std::string& answer : *answers) {
        if (auto route = proxy_route(answer)) {
            routes.push_back(std::move(*route));
            continue;
        }
        // Only the scheme: the rest may hold credentials.
        if (!unusable.empty()) unusable += ", ";
        unusable += answer.substr(0, answer.find(':'));
    }
    if (routes.empty()) {
        failure.detail = unusable.empty() ? "no answer" : "no proxy of a kind this client can use (" + unusable + ")";
        return std::unexpected(failure);
    }
    return routes;
}

void use_route(const CurlLibrary& curl, CURL* easy, const ProxyRoute& route, const char* ca_file) {
    // An empty proxy is "no proxy" to libcurl, and an empty exception list
    // keeps it from reading no_proxy itself: the system's answer, already
    // given for this very address, is the only one that counts.
    curl.easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (route.direct()) {
        curl.easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    const CurlKind* kind = nullptr;
    for (const auto& k : kCurlKinds)
        if (k.kind == route.kind) kind = &k;
    const std::string proxy = std::string(kind->scheme) + "://" + route.shown();
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl.easy_setopt(easy, CURLOPT_PROXYTYPE, kind->type);
    // Plain http goes through a tunnel as well, so that whatever the proxy
    // answers is the answer to the tunnel request and never mistaken for the
    // server's.
    curl.easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    const bool signs_in = !route.user.empty() || !route.password.empty();
    curl.easy_setopt(easy, CURLOPT_PROXYUSERNAME, signs_in ? route.user.c_str() : nullptr);
    curl.easy_setopt(easy, CURLOPT_PROXYPASSWORD, signs_in ? route.password.c_str() : nullptr);
    // Credentials written in the settings go in whichever way the proxy asks
    // for, the safest it offers first.
    curl.easy_setopt(easy, CURLOPT_PROXYAUTH, signs_in ? CURLAUTH_ANY : CURLAUTH_BASIC);
    curl.easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (ca_file) curl.easy_setopt(easy, CURLOPT_PROXY_CAINFO, ca_file);
}

void describe_proxy_failure(const CurlLibrary& curl, CURL* easy, CURLcode code, const ProxyRoute& route,
                            std::string_view proxy_status_line, HttpFailureFacts& facts) {
    if (route.direct()) return;
    facts.proxy = route.shown();
    long connect_status = 0;
    curl.easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    const bool http_proxy = route.kind == ProxyRoute::Kind::Http || route.kind == ProxyRoute::Kind::Https;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        facts.kind = HttpFailure::ProxyCannotResolve;
        break;
    case CURLE_COULDNT_CONNECT:
        // Through a proxy the only connection libcurl opens is the proxy's;
        // the proxy's own failure to reach the server is its answer.
        facts.kind = HttpFailure::ProxyCannotConnect;
        break;
    case CURLE_PROXY: {
        long raw = CURLPX_OK;
        curl.easy_getinfo(easy, CURLINFO_PROXY_ERROR, &raw);
        const auto socks = static_cast<CURLproxycode>(raw);
        facts.kind = socks_closed(socks) ? HttpFailure::ProxyClosed : HttpFailure::ProxyRefused;
        for (const auto& reply : kSocksReplies)
            if (reply.code == socks) facts.detail = reply.words;
        break;
    }
    default:
        if (http_proxy && connect_status >= 300) {
            facts.kind = HttpFailure::ProxyRefused;
            facts.detail = proxy_status_line.empty() ? std::to_string(connect_status) : status_of_line(proxy_status_line);
        } else if (http_proxy && connect_status == 0 &&
                   (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR)) {
            facts.kind = HttpFailure::ProxyClosed;
        }
        break;
    }
    hide(facts.detail, route.password);
    hide(facts.detail, route.user);
}

} // namespace velmora::linux_platform
