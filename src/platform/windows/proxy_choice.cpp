#include "platform/windows/proxy_choice.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <winhttp.h>

#include "platform/proxy_list.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/wine.hpp"

namespace velmora::windows_platform {
namespace {

constexpr const char* kAutomaticKey = "*";

// Strings WinHTTP hands its caller in proxy results, freed with GlobalFree.
struct GlobalFreer {
    void operator()(wchar_t* text) const {
        if (text) GlobalFree(text);
    }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

struct Address {
    std::string scheme;
    std::string host;
    int port = 0;
};

std::optional<Address> address_of(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    Address a;
    a.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? "https" : "http";
    if (parts.lpszHostName) a.host = to_utf8(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
    a.port = parts.nPort;
    return a;
}

std::string narrow(const wchar_t* text) { return text ? to_utf8(text) : std::string(); }

const std::vector<ProxyRoute> kStraight{ProxyRoute{}};

// WinHttpGetProxyForUrl for auto-detection and the PAC address the user's
// settings name; nothing when neither is set or neither gives an answer.
std::optional<std::vector<ProxyRoute>> automatic_answer(HINTERNET session, const std::wstring& url,
                                                        const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie,
                                                        const Address& address) {
    if (!ie.fAutoDetect && !ie.lpszAutoConfigUrl) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (ie.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    }
    WINHTTP_PROXY_INFO info{};
    // The PAC file's server may ask for Windows sign-in: the user's own
    // credentials then, as Windows itself does, but only when asked.
    BOOL got = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    if (!got && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        options.fAutoLogonIfChallenged = TRUE;
        got = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    }
    if (!got) return std::nullopt;
    GlobalText list(info.lpszProxy), bypass(info.lpszProxyBypass);
    return routes_of_proxy_info(info.dwAccessType, list.get(), bypass.get(), address.scheme, address.host,
                                address.port);
}

} // namespace

std::vector<ProxyRoute> routes_of_proxy_info(DWORD access_type, const wchar_t* proxy_list, const wchar_t* bypass,
                                             std::string_view scheme, std::string_view host, int port) {
    if (access_type != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy_list) return kStraight;
    if (bypass && bypassed(narrow(bypass), scheme, host, port)) return kStraight;
    std::vector<ProxyRoute> routes;
    for (std::string& proxy : proxies_for(narrow(proxy_list), scheme)) routes.push_back({false, std::move(proxy)});
    return routes.empty() ? kStraight : routes;
}

ProxySessions::ProxySessions(Prepare prepare, Choice choice)
    : prepare_(std::move(prepare)),
      automatic_(choice == Choice::AlwaysAutomatic || (choice == Choice::Automatic && automatic_available())) {}

bool ProxySessions::automatic_available() {
    // Wine takes the access type and then goes straight, whatever the
    // settings say; Windows before 8.1 refuses it.
    static const bool available = [] {
        if (running_on_wine()) return false;
        UniqueInternet probe(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
        return probe != nullptr;
    }();
    return available;
}

std::vector<ProxyRoute> ProxySessions::routes(const std::wstring& url) {
    if (automatic_) return {ProxyRoute{true, {}}};
    return read_settings(url);
}

std::vector<ProxyRoute> ProxySessions::read_settings(const std::wstring& url) {
    const std::optional<Address> address = address_of(url);
    if (!address) return kStraight;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    // Settings that cannot be read are none: straight, as WinHTTP goes then.
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return kStraight;
    GlobalText config_url(ie.lpszAutoConfigUrl), list(ie.lpszProxy), bypass(ie.lpszProxyBypass);
    auto straight = session(ProxyRoute{});
    if (straight) {
        if (auto answer = automatic_answer(*straight, url, ie, *address)) return *answer;
    }
    return routes_of_proxy_info(list ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY, list.get(),
                                bypass.get(), address->scheme, address->host, address->port);
}

std::expected<HINTERNET, DWORD> ProxySessions::session(const ProxyRoute& route) {
    const std::string key = route.automatic ? kAutomaticKey : route.proxy;
    if (auto found = sessions_.find(key); found != sessions_.end()) return found->second.get();
    UniqueInternet opened;
    if (route.automatic) {
        opened.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    } else if (route.proxy.empty()) {
        opened.reset(
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        // One proxy per session and no bypass list of WinHTTP's: the
        // settings were read for this very address already. (Wine honours a
        // proxy only when it is named here, not as an option.)
        auto proxy = to_wide(route.proxy);
        if (!proxy) return std::unexpected(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        opened.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!opened) return std::unexpected(GetLastError());
    if (DWORD prepared = prepare_(opened.get()); prepared != ERROR_SUCCESS) return std::unexpected(prepared);
    HINTERNET handle = opened.get();
    sessions_.emplace(key, std::move(opened));
    return handle;
}

std::string ProxySessions::proxy_to_name(const ProxyRoute& route, const std::wstring& url) {
    if (!route.automatic) return route.proxy;
    for (const ProxyRoute& r : read_settings(url))
        if (!r.proxy.empty()) return r.proxy;
    return {};
}

void describe_proxy_failure(const std::string& proxy, bool tunnel_up, HttpFailureFacts& facts) {
    if (proxy.empty()) return;
    facts.proxy = proxy;
    if (tunnel_up) return;
    switch (facts.kind) {
    case HttpFailure::CannotResolve:
        facts.kind = HttpFailure::ProxyCannotResolve;
        break;
    case HttpFailure::CannotConnect:
        facts.kind = HttpFailure::ProxyCannotConnect;
        break;
    case HttpFailure::ConnectionLost:
    case HttpFailure::InvalidResponse:
        facts.kind = HttpFailure::ProxyClosed;
        break;
    default:
        break;
    }
}

bool proxy_answered(const ProxyRoute& route, bool https, bool tunnel_up) {
    if (https) return (route.automatic || !route.proxy.empty()) && !tunnel_up;
    return !route.automatic && !route.proxy.empty();
}

bool offer_windows_sign_in(HINTERNET request) {
    DWORD supported = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
        return false;
    // The preferred scheme counts as offered too: Wine's list of the
    // supported ones leaves NTLM and Negotiate out.
    const DWORD offered = supported | first;
    const DWORD scheme = (offered & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                         : (offered & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                   : 0;
    if (scheme == 0) return false;
    // No user name and password: the logged-on user's own, which the
    // automatic-logon policy must allow. The request sends nothing of its
    // own accord (its authentication feature is off), and credentials are
    // set for the proxy target only, so no server is ever given them.
    DWORD low = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &low, sizeof low)) return false;
    return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr) != FALSE;
}

} // namespace velmora::windows_platform
